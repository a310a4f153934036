// The operating system's own count of the time since the host started, kept by the kernel
// and unmoved by changes of the system time: what the uptime falls back to when the
// management query cannot say when the host booted.
#pragma once

#include <cstdint>

#include "util/result.h"

namespace ostrel::platform {

// Milliseconds since the host started (Linux: /proc/uptime; Windows: GetTickCount64).
Result<std::int64_t> MillisSinceBoot();

}  // namespace ostrel::platform
