/*
 * Carries out single requests to the service manager: install, remove, start, and a control code
 * followed by polling for a state. Each operation opens its own connection inside CatchAs and
 * returns the first error it meets; an empty Error means success. ServiceSetup works out what
 * InstallService registers, from the executable's path and the environment of the installing
 * process. The manager, clock, sleep and environment are reached through ServiceControlDeps.
 */
#include "agent/service/service_control.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "agent/service/catch_fault.h"
#include "agent/service/exe_path.h"

namespace ostrel::service {

ServiceControlDeps HostServiceControl(std::string argv0) {
  ServiceControlDeps d;
  d.connect = platform::ConnectServiceManager;
  // Looked up on call rather than here, so start, stop and remove do not depend on the
  // executable's path.
  d.exe_path = [argv0 = std::move(argv0)] { return ExePath(argv0); };
  d.setup_event_log_source = platform::SetupEventLogSource;
  d.remove_event_log_source = platform::RemoveEventLogSource;
  d.now = [] { return std::chrono::steady_clock::now(); };
  d.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  d.env = [](const char* name) {
    const char* v = std::getenv(name);
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    return std::string(v ? v : "");
  };
  return d;
}

platform::ServiceConfig ServiceSetup(const std::string& exe_path, const ServiceControlDeps& deps) {
  namespace fs = std::filesystem;
  // Keeps the text as given when it cannot be made absolute. The normal form is worked out from
  // the text alone, without following links: "/opt/a/../b" becomes "/opt/b".
  auto absolute = [](const std::string& dir) {
    std::error_code ec;
    fs::path p = fs::absolute(dir, ec);
    return (ec ? fs::path(dir) : p).lexically_normal().string();
  };
  // lexically_normal keeps a trailing separator, and "/srv/a/" would then differ from "/srv/a"
  // when the log directory is compared with the home. The size test leaves the root "/" whole.
  auto trimmed = [](std::string dir) {
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    return dir;
  };
  platform::ServiceConfig config;
  config.ExecutablePath = exe_path;
  std::string exe_dir = fs::path(exe_path).parent_path().string();
  std::string home = deps.env ? deps.env("OSTREL_HOME") : "";
  config.HomeDirectory = trimmed(home.empty() ? exe_dir : absolute(home));
  std::string conf = deps.env ? deps.env("OSTREL_CONFIG") : "";
  // Passed on as written, while the home and log directories are made absolute.
  if (!conf.empty()) config.Environment.emplace_back("OSTREL_CONFIG", conf);
  std::string log_dir = deps.env ? deps.env("OSTREL_LOG_DIR") : "";
  if (!log_dir.empty()) {
    log_dir = trimmed(absolute(log_dir));
    config.Environment.emplace_back("OSTREL_LOG_DIR", log_dir);
  } else {
    log_dir = trimmed(exe_dir);
  }
  // Only a log directory other than the home is listed. With OSTREL_HOME=/srv/a, the executable in
  // /opt/b and no OSTREL_LOG_DIR, /opt/b is added.
  if (log_dir != config.HomeDirectory) config.WritableDirectories.push_back(log_dir);
  return config;
}

Error InstallService(const std::string& name, const std::string& description,
                     const ServiceControlDeps& deps) {
  return CatchAs("installService", [&]() -> Error {
    auto exe = deps.exe_path();
    // Settled before connecting, so a bad path fails without touching the service manager.
    if (!exe) return exe.Err();
    auto m = deps.connect();
    if (!m) return m.Err();
    // Any failure to open is taken to mean that the name is free; CreateService then has the last
    // word.
    if (auto existing = (*m)->OpenService(name)) return Error("service " + name + " already exists");
    platform::ServiceConfig config = ServiceSetup(*exe, deps);
    config.DisplayName = name;
    config.Description = description;
    config.AutomaticStart = true;
    auto s = (*m)->CreateService(name, config);
    if (!s) return s.Err();
    // A service without its log source is not left behind: the new entry is deleted again, and the
    // source's error is returned even if that deletion fails.
    if (Error e = deps.setup_event_log_source(name)) {
      (void)(*s)->Delete();
      return Error("SetupEventLogSource() failed: " + e.Message());
    }
    return Error();
  });
}

Error RemoveService(const std::string& name, const ServiceControlDeps& deps) {
  return CatchAs("removeService", [&]() -> Error {
    auto m = deps.connect();
    if (!m) return m.Err();
    auto s = (*m)->OpenService(name);
    if (!s) return Error("service " + name + " is not installed");
    // The service goes first: if it cannot be deleted, its event log source stays in place. A
    // failure in the second step leaves the service already deleted.
    if (Error e = (*s)->Delete()) return e;
    if (Error e = deps.remove_event_log_source(name))
      return Error("RemoveEventLogSource() failed: " + e.Message());
    return Error();
  });
}

Error StartService(const std::string& name, const ServiceControlDeps& deps) {
  return CatchAs("startService", [&]() -> Error {
    auto m = deps.connect();
    if (!m) return m.Err();
    auto s = (*m)->OpenService(name);
    if (!s) return Error("could not access service: " + s.Err().Message());
    if (Error e = (*s)->Start()) return Error("could not start service: " + e.Message());
    return Error();
  });
}

Error ControlService(const std::string& name, std::uint32_t cmd, std::uint32_t target_state,
                     const ServiceControlDeps& deps) {
  return CatchAs("controlService", [&]() -> Error {
    auto m = deps.connect();
    if (!m) return m.Err();
    auto s = (*m)->OpenService(name);
    if (!s) return Error("could not access service: " + s.Err().Message());
    auto status = (*s)->Control(cmd);
    if (!status)
      return Error("could not send control=" + std::to_string(cmd) + ": " + status.Err().Message());
    // Taken after the request returned, so the time spent in Control does not count against the
    // wait.
    auto deadline = deps.now() + kControlWait;
    std::uint32_t state = status->State;
    // A status that already shows the target returns without a sleep. The deadline is tested
    // before each sleep, so the wait may overrun by about one poll: at 9.9 s it still sleeps 300
    // ms and asks once more before giving up.
    while (state != target_state) {
      if (deadline < deps.now())
        return Error("timeout waiting for service to go to state=" + std::to_string(target_state));
      deps.sleep(kControlPoll);
      auto q = (*s)->Query();
      if (!q) return Error("could not retrieve service status: " + q.Err().Message());
      state = q->State;
    }
    return Error();
  });
}

}  // namespace ostrel::service
