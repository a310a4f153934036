// forkChild: starts this executable again as "<path> foreground", its standard output and
// standard error appended to the child's output file.
#pragma once

#include <memory>

#include "platform/child_process.h"
#include "util/result.h"

namespace ostrel::supervise {

inline constexpr const char* kChildCommand = "foreground";

Result<std::unique_ptr<platform::ChildProcess>> ForkChild();

}  // namespace ostrel::supervise
