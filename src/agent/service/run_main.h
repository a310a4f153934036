// The entry point's dispatch: foreground at once; otherwise service mode when the service
// manager started the process; otherwise the command word.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "util/result.h"

namespace ostrel::service {

struct MainCommands {
  std::function<Error()> install;
  std::function<Error()> remove;
  std::function<Error()> start;
  std::function<Error()> stop;
  // The transport's connection test with the values of -ostrelip and -license.
  std::function<Error(const std::string& ostrelip, const std::string& license)> test;
  std::function<int()> foreground;  // the exit status
  // The console commands: the exit status. Run before the interactive test, since the
  // service manager runs `check` before each start.
  std::function<int()> check;
  std::function<int(const std::vector<std::string>& arguments)> sample;
  std::function<void(bool debug)> run_service;
  std::function<Result<bool>()> is_interactive;
  std::function<void(const std::string&)> write_stderr;
  std::function<std::time_t()> now;  // for the fatal log
};

// The commands on the host for the process's arguments. `test` is left unset: the caller
// wires the transport's connection test.
MainCommands HostCommands(const std::vector<std::string>& args);

// Parses the command line and carries the command out; returns the exit status
// (0, 1 after a fatal message, 2 after the usage text).
int RunMain(const std::vector<std::string>& args, const MainCommands& commands);

}  // namespace ostrel::service
