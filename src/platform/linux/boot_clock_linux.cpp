#include <time.h>

#include <string>

#include "platform/boot_clock.h"
#include "platform/linux/procfs_read.h"
#include "platform/linux/uptime_parse.h"

namespace ostrel::platform {

Result<std::int64_t> MillisSinceBoot() {
  // CLOCK_BOOTTIME counts on through a suspend, where CLOCK_MONOTONIC stops; /proc/uptime
  // is the same clock read through a file.
  timespec ts{};
  if (::clock_gettime(CLOCK_BOOTTIME, &ts) == 0)
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
  std::string text;
  if (int err = procfs::ReadKernelFile("/proc/uptime", text); err != 0)
    return Error("read /proc/uptime: errno " + std::to_string(err));
  auto millis = procfs::ParseUptimeMillis(text);
  if (!millis) return Error("read /proc/uptime: no seconds in \"" + text + "\"");
  return *millis;
}

}  // namespace ostrel::platform
