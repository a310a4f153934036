// Where the running executable lives.
#pragma once

#include <string>

#include "util/result.h"

namespace ostrel::platform {

// The running executable's own file (symbolic links resolved on Linux), with forward
// slashes on every system.
Result<std::string> ExecutablePath();

// The directory of the running executable, with forward slashes, without a trailing one.
Result<std::string> ExecutableDir();

}  // namespace ostrel::platform
