#include <string>

#include "platform/boot_clock.h"
#include "platform/linux/procfs_read.h"
#include "platform/linux/uptime_parse.h"

namespace ostrel::platform {

Result<std::int64_t> MillisSinceBoot() {
  std::string text;
  if (int err = procfs::ReadKernelFile("/proc/uptime", text); err != 0)
    return Error("read /proc/uptime: errno " + std::to_string(err));
  auto millis = procfs::ParseUptimeMillis(text);
  if (!millis) return Error("read /proc/uptime: no seconds in \"" + text + "\"");
  return *millis;
}

}  // namespace ostrel::platform
