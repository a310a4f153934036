/*
 * Gives the calling process's id from getpid, which cannot fail.
 */
#include <unistd.h>

#include "platform/process_id.h"

namespace ostrel::platform {

int CurrentProcessId() { return static_cast<int>(::getpid()); }

}  // namespace ostrel::platform
