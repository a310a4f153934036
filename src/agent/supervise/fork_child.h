// forkChild: starts the agent's executable again as "<path> foreground", its standard
// output and standard error appended to the child's output file.
#pragma once

#include <memory>
#include <string>

#include "platform/child_process.h"
#include "util/result.h"

namespace ostrel::supervise {

inline constexpr const char* kChildCommand = "foreground";

// program: the executable's path as the supervisor found it when it started. After an
// upgrade that renamed a new file over it, the path names the new executable, while the
// running image's own link (/proc/self/exe) names the deleted old one.
Result<std::unique_ptr<platform::ChildProcess>> ForkChild(const Result<std::string>& program);

// The file the child's standard output and standard error go to, beside the agent log.
std::string ChildOutputFile();

}  // namespace ostrel::supervise
