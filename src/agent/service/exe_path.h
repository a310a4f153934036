// The absolute path of the running executable.
#pragma once

#include <string>

#include "util/result.h"

namespace ostrel::service {

// The first process argument made absolute, when it names an existing file; otherwise the
// same with ".exe" appended (when it has no extension). A bare name without a directory
// (found through the search path) is taken from the executable's own directory.
// Errors: "%s is directory", or the error of the existence test.
Result<std::string> ExePath(const std::string& argv0);

}  // namespace ostrel::service
