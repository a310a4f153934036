#include <unistd.h>

#include "platform/parent_process.h"

namespace ostrel::platform {

Result<int> ParentProcessId() { return static_cast<int>(::getppid()); }

}  // namespace ostrel::platform
