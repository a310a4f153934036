#include "osinfo/uptime.h"

#include "osinfo/wmi/wmi.h"
#include "platform/boot_clock.h"
#include "util/clock.h"
#include "util/monotonic_clock.h"
#include "util/no_destructor.h"

namespace ostrel::osinfo {

// Seconds since boot: the management record's LastBootUpTime (the last row wins), else the
// boot clock; 0 when neither answers.
std::int64_t UptimeClock::reading() {
  std::vector<platform::Win32_OperatingSystem> rows;
  std::int64_t uptime = 0;
  if (!query_(rows)) {
    const std::int64_t wall = wall_ms_();
    for (const auto& row : rows) uptime = (wall - row.LastBootUpTime) / 1000;
  }
  if (uptime > 0) return uptime;
  if (auto boot = boot_ms_(); boot && *boot > 0) return *boot / 1000;
  return 0;
}

std::int64_t UptimeClock::Get() {
  // Asked again only while nothing answered; the count goes on from the first moment, so
  // the schedule advances even then. The query runs outside the lock, and only one at a
  // time: a management service that hangs must not hold the callers (the scheduler among
  // them) that have a count to go on with.
  {
    std::lock_guard lock(mutex_);
    if (anchored_ && (uptime_ != 0 || querying_)) return uptime_ + (monotonic_ms_() - moment_) / 1000;
    querying_ = true;
  }
  const std::int64_t moment = monotonic_ms_();
  const std::int64_t uptime = reading();
  std::lock_guard lock(mutex_);
  querying_ = false;
  if (!anchored_ || (uptime_ == 0 && uptime > 0)) {
    uptime_ = uptime;
    moment_ = moment;
    anchored_ = true;
  }
  return uptime_ + (monotonic_ms_() - moment_) / 1000;
}

namespace {

// The uptime advances on the boot clock, which counts on through a suspend (a monotonic
// clock stops there, and the uptime would fall behind the host's); the monotonic clock
// only where the boot clock cannot be read at all.
std::int64_t SinceBootOrMonotonic() {
  static const bool boot_clock = static_cast<bool>(platform::MillisSinceBoot());
  if (boot_clock) {
    if (auto ms = platform::MillisSinceBoot()) return *ms;
  }
  return MonotonicNow();
}

}  // namespace

std::int64_t GetUptime() {
  static NoDestructor<UptimeClock> clock(
      [](std::vector<platform::Win32_OperatingSystem>& rows) {
        return wmi::Query(wmi::CreateQuery<platform::Win32_OperatingSystem>(""), rows);
      },
      [] { return SysNow(); }, SinceBootOrMonotonic, [] { return platform::MillisSinceBoot(); });
  return clock->Get();
}

}  // namespace ostrel::osinfo
