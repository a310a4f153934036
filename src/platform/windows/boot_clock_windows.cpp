/*
 * Reads the 64-bit tick counter, which does not wrap after 49.7 days as the 32-bit one does.
 */
#include <windows.h>

#include "platform/boot_clock.h"

namespace ostrel::platform {

Result<std::int64_t> MillisSinceBoot() { return static_cast<std::int64_t>(GetTickCount64()); }

}  // namespace ostrel::platform
