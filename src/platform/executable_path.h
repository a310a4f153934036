// Where the running executable lives.
#pragma once

#include <string>

#include "util/result.h"

namespace ostrel::platform {

// The directory of the running executable, with forward slashes, without a trailing one.
Result<std::string> ExecutableDir();

}  // namespace ostrel::platform
