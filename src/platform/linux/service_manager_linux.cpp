// The service manager on Linux: the service is a systemd unit in the unit directory,
// driven through systemctl (run directly, never through a shell).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/linux/run_program.h"
#include "platform/linux/systemd_unit.h"
#include "platform/service_manager.h"

namespace ostrel::platform {
namespace {

std::string EnvOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Runs systemctl; a non-zero status is an error carrying what systemctl printed.
Result<std::string> Systemctl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string path = SystemctlPath();
  auto out = RunProgram(path, argv);
  if (!out) return out.Err();
  if (out->ExitStatus != 0) {
    std::string text = "systemctl";
    for (const auto& a : args) text += " " + a;
    text += ": exit status " + std::to_string(out->ExitStatus);
    std::string said = Trim(out->Output);
    if (!said.empty()) text += ": " + said;
    return Error(text);
  }
  return out->Output;
}

// The value of "Key=value" in systemctl show's output; empty when absent.
std::string Property(const std::string& shown, const std::string& key) {
  std::istringstream in(shown);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + "=")) return Trim(line.substr(key.size() + 1));
  }
  return std::string();
}

bool IsUnder(const std::string& path, const std::string& dir) {
  return path == dir || path.starts_with(dir + "/");
}

std::uint32_t StateOf(const std::string& active_state) {
  if (active_state == "active" || active_state == "reloading") return svcstate::kRunning;
  if (active_state == "activating") return svcstate::kStartPending;
  if (active_state == "deactivating") return svcstate::kStopPending;
  return svcstate::kStopped;  // inactive, failed
}

class SystemdService final : public ServiceHandle {
 public:
  SystemdService(std::string unit, std::string path) : unit_(std::move(unit)), path_(std::move(path)) {}

  Error Start() override {
    auto r = Systemctl({"start", "--no-block", unit_});
    return r ? Error() : r.Err();
  }

  Result<ServiceStatus> Control(std::uint32_t cmd) override {
    if (cmd != svccmd::kStop) return Error("control " + std::to_string(cmd) + " is not supported");
    auto r = Systemctl({"stop", "--no-block", unit_});
    if (!r) return r.Err();
    return Query();
  }

  Result<ServiceStatus> Query() override {
    auto r = Systemctl({"show", "--property=ActiveState", unit_});
    if (!r) return r.Err();
    std::string text = Trim(*r);
    const std::string key = "ActiveState=";
    auto at = text.find(key);
    if (at == std::string::npos) return Error("systemctl show " + unit_ + ": no ActiveState");
    std::string value = text.substr(at + key.size());
    value = value.substr(0, value.find('\n'));
    ServiceStatus status;
    status.State = StateOf(value);
    if (status.State == svcstate::kRunning) status.Accepts = svcaccept::kStop | svcaccept::kShutdown;
    return status;
  }

  Error Delete() override {
    if (!IsUnder(path_, SystemdUnitDir()))
      return Error(unit_ + " is installed by a package (" + path_ +
                   "): remove the package instead (apt remove ostrel-agent)");
    (void)Systemctl({"disable", unit_});  // a unit that systemd does not know is removed all the same
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT)
      return Error("remove " + path_ + ": " + std::strerror(errno));
    (void)Systemctl({"daemon-reload"});
    return Error();
  }

 private:
  std::string unit_;
  std::string path_;
};

class SystemdManager final : public ServiceControlManager {
 public:
  // Asks systemd where the unit comes from: a unit of the package lives in /lib (or
  // /usr/lib), one that install wrote in the unit directory.
  Result<std::unique_ptr<ServiceHandle>> OpenService(const std::string& name) override {
    std::string unit = SystemdUnitName(name);
    auto shown = Systemctl({"show", "--property=LoadState,FragmentPath", unit});
    if (!shown) return shown.Err();
    std::string load = Property(*shown, "LoadState");
    std::string path = Property(*shown, "FragmentPath");
    if (load != "loaded" || path.empty())
      return Error("open service " + unit + ": systemd has no such unit (LoadState=" + load + ")");
    return std::unique_ptr<ServiceHandle>(std::make_unique<SystemdService>(unit, path));
  }

  Result<std::unique_ptr<ServiceHandle>> CreateService(const std::string& name,
                                                       const ServiceConfig& config) override {
    auto text = SystemdUnitText(name, config);
    if (!text) return text.Err();
    std::string unit = SystemdUnitName(name);
    std::string path = UnitPath(unit);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return Error("create " + path + ": " + std::strerror(errno));
    const std::string& body = *text;
    std::size_t done = 0;
    while (done < body.size()) {
      ssize_t n = ::write(fd, body.data() + done, body.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    bool written = done == body.size() && ::fsync(fd) == 0;
    int write_errno = errno;
    ::close(fd);
    if (!written) {
      ::unlink(path.c_str());
      return Error("write " + path + ": " + std::strerror(write_errno));
    }
    auto reload = Systemctl({"daemon-reload"});
    auto enable = reload && config.AutomaticStart ? Systemctl({"enable", unit}) : reload;
    if (!enable) {
      ::unlink(path.c_str());
      return enable.Err();
    }
    return std::unique_ptr<ServiceHandle>(std::make_unique<SystemdService>(unit, path));
  }

 private:
  static std::string UnitPath(const std::string& unit) { return SystemdUnitDir() + "/" + unit; }
};

}  // namespace

std::string SystemdUnitDir() { return EnvOr("OSTREL_SYSTEMD_UNIT_DIR", "/etc/systemd/system"); }

std::string SystemctlPath() {
  std::string path = EnvOr("OSTREL_SYSTEMCTL", "");
  if (!path.empty()) return path;
  for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"})
    if (::access(candidate, X_OK) == 0) return candidate;
  return "/usr/bin/systemctl";
}

std::string SystemdUnitName(const std::string& service_name) {
  std::string out;
  for (unsigned char c : service_name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
    out += keep ? static_cast<char>(c) : '-';
  }
  if (out.empty()) out = "service";
  return out + ".service";
}

namespace {

// One word of a unit file line, in double quotes: backslash and quote escaped, "%" (a unit
// specifier) doubled. A line break cannot be written at all.
Result<std::string> QuotedWord(const std::string& what, const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == '\0') return Error(what + " holds a line break: " + text);
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + '"';
}

// A directory as WorkingDirectory= takes it: the whole rest of the line, specifiers doubled.
Result<std::string> PlainPath(const std::string& what, const std::string& path) {
  if (path.empty() || path.front() != '/') return Error(what + " is not an absolute path: " + path);
  std::string out;
  for (char c : path) {
    if (c == '\n' || c == '\r' || c == '\0') return Error(what + " holds a line break: " + path);
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

}  // namespace

Result<std::string> SystemdUnitText(const std::string& service_name, const ServiceConfig& config) {
  auto exec = QuotedWord("executable path", config.ExecutablePath);
  if (!exec) return exec.Err();
  auto oneLine = [](std::string s) {
    for (char& c : s)
      if (c == '\n' || c == '\r') c = ' ';
    return s;
  };
  std::string service;
  std::vector<std::string> writable;
  if (!config.HomeDirectory.empty()) {
    auto dir = PlainPath("agent home", config.HomeDirectory);
    if (!dir) return dir.Err();
    auto env = QuotedWord("agent home", "OSTREL_HOME=" + config.HomeDirectory);
    if (!env) return env.Err();
    service += "Environment=" + *env + "\n";
    service += "WorkingDirectory=" + *dir + "\n";
    writable.push_back(config.HomeDirectory);
  }
  for (const auto& [name, value] : config.Environment) {
    auto env = QuotedWord("environment variable " + name, name + "=" + value);
    if (!env) return env.Err();
    service += "Environment=" + *env + "\n";
  }
  // The configuration is checked first, so that a start fails with its problems in the journal.
  service += "ExecStartPre=" + *exec + " check\n";
  service += "ExecStart=" + *exec + "\n";
  service += "Restart=on-failure\n";
  service += "RestartSec=5\n";
  // A disabled agent (enabled=false) ends with 78: not restarted every 5 s for ever.
  service += "RestartPreventExitStatus=78\n";
  // A stop signals the supervisor alone; it ends its child itself, so that the child's
  // end is not taken for a crash (and answered with a new child) during the stop.
  service += "KillMode=mixed\n";
  // The heartbeat socket's private directory (/run/ostrel, mode 0700).
  service += "RuntimeDirectory=ostrel\n";
  service += "RuntimeDirectoryMode=0700\n";
  service += "UMask=0027\n";
  // The process and socket tables, watched log files and scripts hold many descriptors.
  service += "LimitNOFILE=65536\n";
  // Hardening that leaves the agent's own work alone (README lists what is left out and
  // why): it rewrites its configuration and writes heap dumps in its home, its log in the
  // log directory, reads every process's files and sockets, and runs the allowed scripts
  // and system commands as root within the capabilities below.
  writable.insert(writable.end(), config.WritableDirectories.begin(), config.WritableDirectories.end());
  for (const auto& dir : writable) {
    // "-": a directory that does not exist yet does not stop the service from starting.
    auto word = QuotedWord("writable directory", "-" + dir);
    if (!word) return word.Err();
    service += "ReadWritePaths=" + *word + "\n";
  }
  service += "ProtectSystem=full\n";
  bool home_in_homes = false;
  for (const char* homes : {"/home", "/root", "/run/user"})
    home_in_homes = home_in_homes || IsUnder(config.HomeDirectory, homes);
  if (!home_in_homes) service += "ProtectHome=read-only\n";
  service += "PrivateTmp=yes\n";
  service += "PrivateMounts=yes\n";
  service += "ProtectKernelTunables=yes\n";
  service += "ProtectKernelModules=yes\n";
  service += "ProtectKernelLogs=yes\n";
  service += "ProtectControlGroups=yes\n";
  service += "ProtectHostname=yes\n";
  service += "ProtectClock=yes\n";
  service += "RestrictSUIDSGID=yes\n";
  service += "RestrictRealtime=yes\n";
  service += "RestrictNamespaces=yes\n";
  service += "LockPersonality=yes\n";
  service += "NoNewPrivileges=yes\n";
  service += "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n";
  service += "SystemCallArchitectures=native\n";
  service += "SystemCallFilter=@system-service\n";
  service += "SystemCallErrorNumber=EPERM\n";
  // Reading every process's descriptors and any log (PTRACE, DAC_READ_SEARCH); scripts as
  // root that write, own, signal, ping or change user.
  service +=
      "CapabilityBoundingSet=CAP_DAC_READ_SEARCH CAP_DAC_OVERRIDE CAP_SYS_PTRACE CAP_KILL CAP_CHOWN "
      "CAP_FOWNER CAP_SETUID CAP_SETGID CAP_NET_RAW CAP_NET_BIND_SERVICE\n";

  std::string text;
  text += "# " + oneLine(config.DisplayName.empty() ? service_name : config.DisplayName) + "\n";
  text += "[Unit]\n";
  text += "Description=" + oneLine(config.Description) + "\n";
  if (!config.Documentation.empty()) text += "Documentation=" + oneLine(config.Documentation) + "\n";
  text += "Wants=network-online.target\n";
  text += "After=network-online.target\n";
  text += "\n[Service]\n";
  // Ready once the first child reports healthy; the child watch feeds the watchdog.
  text += "Type=notify\n";
  text += "NotifyAccess=main\n";
  text += "WatchdogSec=60\n";
  text += service;
  text += "\n[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

Result<std::unique_ptr<ServiceControlManager>> ConnectServiceManager() {
  return std::unique_ptr<ServiceControlManager>(std::make_unique<SystemdManager>());
}

Error SetupEventLogSource(const std::string&) { return Error(); }  // the journal needs no source
Error RemoveEventLogSource(const std::string&) { return Error(); }

bool StartedBySystemd(const char* invocation_id, const std::string& parent_name) {
  return invocation_id && *invocation_id && parent_name == "systemd";
}

Result<bool> IsInteractiveSession() {
  // systemd gives every process it starts for a unit the unit's invocation id; programs
  // run by such a process (a script of a CI runner) inherit it, so the parent must be
  // systemd itself as well.
  std::string parent;
  std::ifstream comm("/proc/" + std::to_string(::getppid()) + "/comm");
  std::getline(comm, parent);
  return !StartedBySystemd(std::getenv("INVOCATION_ID"), parent);
}

}  // namespace ostrel::platform
