/*
 * Gives the calling process's id as a plain int.
 */
#include <windows.h>

#include "platform/process_id.h"

namespace ostrel::platform {

int CurrentProcessId() { return static_cast<int>(::GetCurrentProcessId()); }

}  // namespace ostrel::platform
