// Runs a program directly (no shell) and collects what it printed.
#pragma once

#include <string>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

struct ProgramOutcome {
  int ExitStatus = 0;  // the exit status, or 128 + the signal that ended it
  std::string Output;  // standard output and standard error together
};

// Runs path with args (args[0] is the program's name), standard input /dev/null.
// Fails only when the program cannot be started or waited for.
Result<ProgramOutcome> RunProgram(const std::string& path, const std::vector<std::string>& args);

}  // namespace ostrel::platform
