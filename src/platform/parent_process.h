// The id of the process that started this one.
#pragma once

#include "util/result.h"

namespace ostrel::platform {

// On Linux the parent changes when it ends (the child is handed to another process); on
// Windows it is the id recorded when this process was created.
Result<int> ParentProcessId();

}  // namespace ostrel::platform
