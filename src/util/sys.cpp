/*
 * Gets the process id from the platform layer.
 */
#include "util/sys.h"

#include "platform/process_id.h"

namespace ostrel {

int GetPid() { return platform::CurrentProcessId(); }

}  // namespace ostrel
