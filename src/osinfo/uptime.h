// The host's uptime in whole seconds: read from the operating-system record, or from the
// system's boot clock while that record cannot be had (a failing query, `wmi.enabled`
// false), then counted forward on the monotonic clock, so that a change of the system
// time leaves it alone. It is the counter manager's scheduling clock. The count goes on
// on the boot clock, which keeps counting through a suspend.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/wmi_classes.h"
#include "util/result.h"

namespace ostrel::osinfo {

class UptimeClock {
 public:
  using Query = std::function<Error(std::vector<platform::Win32_OperatingSystem>&)>;
  using Clock = std::function<std::int64_t()>;              // milliseconds
  using BootClock = std::function<Result<std::int64_t>()>;  // milliseconds since boot

  // wall_ms: the local clock, which LastBootUpTime is compared with; monotonic_ms: the
  // clock the uptime is counted forward on; boot_ms: the fallback.
  UptimeClock(Query query, Clock wall_ms, Clock monotonic_ms, BootClock boot_ms)
      : query_(std::move(query)),
        wall_ms_(std::move(wall_ms)),
        monotonic_ms_(std::move(monotonic_ms)),
        boot_ms_(std::move(boot_ms)) {}

  std::int64_t Get();

 private:
  std::int64_t reading();

  Query query_;
  Clock wall_ms_;
  Clock monotonic_ms_;
  BootClock boot_ms_;
  std::mutex mutex_;
  bool anchored_ = false;
  bool querying_ = false;    // a caller is reading the record (outside the lock)
  std::int64_t uptime_ = 0;  // seconds at the remembered moment
  std::int64_t moment_ = 0;  // monotonic ms
};

// The process-wide clock on the management query, SysNow, MonotonicNow and the platform's
// boot clock.
std::int64_t GetUptime();

}  // namespace ostrel::osinfo
