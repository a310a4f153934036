// Running a program with captured output: no command shell, standard output and standard
// error collected together, a time limit after which the program and every process it
// started are killed.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

struct ProcessRequest {
  // The program. With search_path it may be a bare name looked up through the system's
  // search path; otherwise it is used as the path it is (relative to the working directory).
  std::string program;
  std::vector<std::string> args;  // not including the program itself
  bool search_path = false;
  // The program and everything it started are killed when it has not ended (and closed its
  // output) by then. Zero or less: no limit.
  std::chrono::milliseconds time_limit{60000};
  // Output beyond this many bytes is read and dropped.
  std::size_t max_output = 4 * 1024 * 1024;
};

struct ProcessOutcome {
  std::string output;      // standard output and standard error, interleaved as written
  bool started = false;    // the program was found and started
  bool timed_out = false;  // killed at the time limit
  bool truncated = false;  // output beyond max_output was dropped
  int exit_code = -1;      // the exit status when the program ended by itself
  // Set when the program could not be started, ended with a status other than 0, was ended
  // by a signal or reached the time limit: "exec: ...", "exit status 1", "signal: killed",
  // "command timed out after ...".
  Error error;
};

// Runs the program to its end (or to the time limit) and gives what it wrote.
ProcessOutcome RunProcess(const ProcessRequest& request);

}  // namespace ostrel::platform
