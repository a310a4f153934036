/*
 * Parses the arguments, picks one callback of MainCommands and turns its outcome into the exit
 * status. HostCommands binds the callbacks to the platform, while RunMain works only through the
 * struct. The order of the tests matters: foreground, check and sample are answered before the
 * session test, and a session that is not interactive goes to service mode whatever the command
 * word was.
 */
#include "agent/service/run_main.h"

#include <cstdio>

#include "agent/cli/command_line.h"
#include "agent/cli/config_check.h"
#include "agent/cli/host_sample.h"
#include "agent/service/catch_fault.h"
#include "agent/service/fatal.h"
#include "agent/service/foreground.h"
#include "agent/service/run_service.h"
#include "agent/service/service_control.h"
#include "agent/version.h"
#include "platform/service_manager.h"

namespace ostrel::service {

MainCommands HostCommands(const std::vector<std::string>& args) {
  MainCommands c;
  // The four service callbacks each capture a copy of control, so they stay usable after this
  // function returns.
  ServiceControlDeps control = HostServiceControl(args.empty() ? std::string() : args[0]);
  c.install = [control] { return InstallService(kServiceName, kServiceDescription, control); };
  c.remove = [control] { return RemoveService(kServiceName, control); };
  c.start = [control] { return StartService(kServiceName, control); };
  c.stop = [control] {
    return ControlService(kServiceName, platform::svccmd::kStop, platform::svcstate::kStopped, control);
  };
  c.foreground = [] { return RunForeground(HostForeground()); };
  c.check = [] { return cli::RunCheck(); };
  c.sample = [](const std::vector<std::string>& arguments) { return cli::RunSample(arguments); };
  c.run_service = [](bool debug) { RunService(kServiceName, debug, HostRunService()); };
  c.is_interactive = platform::IsInteractiveSession;
  c.write_stderr = [](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  c.now = [] { return std::time(nullptr); };
  return c;
}

int RunMain(const std::vector<std::string>& args, const MainCommands& commands) {
  const std::string program = args.empty() ? std::string() : args[0];
  // Only writes the message and yields the status; the caller has to return it.
  auto fatal = [&](const std::string& message) {
    commands.write_stderr(FatalLine(message, commands.now()));
    return kFatalStatus;
  };
  // A fault while writing the text is caught here, so the status stays 2 instead of becoming the 0
  // of the outer catch.
  auto usage = [&](const std::string& message) {
    CatchAs("usage", [&] { commands.write_stderr(cli::UsageText(message, program)); });
    return kUsageStatus;
  };
  try {
    auto parsed = cli::ParseCommandLine(args);
    // Without a parsed line the parser has already chosen both the message and the exit status.
    if (!parsed.line) {
      commands.write_stderr(parsed.message);
      return parsed.exit_code;
    }
    const auto& line = *parsed.line;
    if (line.command && *line.command == "foreground") return commands.foreground();
    // When check or sample is unset, its word falls through and ends as an invalid command in an
    // interactive session.
    if (line.command && *line.command == "check" && commands.check) return commands.check();
    if (line.command && *line.command == "sample" && commands.sample) return commands.sample(line.arguments);

    auto interactive = commands.is_interactive();
    if (!interactive)
      return fatal("failed to determine if we are running in an interactive session: " +
                   interactive.Err().Message());
    // run_service returns nothing, so the status is 0 however the service ended.
    if (!*interactive) {
      commands.run_service(false);
      return 0;
    }
    if (!line.command) return usage("no command specified");

    const std::string& cmd = *line.command;
    // Stays empty, which means success, for debug, since that branch has no error to report.
    Error err;
    if (cmd == "install") {
      err = commands.install();
    } else if (cmd == "remove") {
      err = commands.remove();
    } else if (cmd == "start") {
      err = commands.start();
    } else if (cmd == "stop") {
      err = commands.stop();
    } else if (cmd == "test") {
      err = commands.test ? commands.test(line.ostrelip, line.license)
                          : Error("connection test is not available");
    } else if (cmd == "version") {
      // The version goes out through the usage text, so this command ends with status 2.
      return usage(cli::VersionMessage());
    } else if (cmd == "debug") {
      commands.run_service(true);
    } else {
      return usage("invalid command " + cmd);
    }
    if (err) return fatal("failed to " + cmd + " " + kServiceName + ": " + err.Message());
    return 0;
  } catch (...) {
    LogCaughtFault("RunMain");
    return 0;
  }
}

}  // namespace ostrel::service
