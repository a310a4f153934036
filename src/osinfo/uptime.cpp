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
  std::lock_guard lock(mutex_);
  // Asked again only while nothing answered; the count goes on from the first moment, so
  // the schedule advances even then.
  if (!anchored_ || uptime_ == 0) {
    const std::int64_t moment = monotonic_ms_();
    const std::int64_t uptime = reading();
    if (!anchored_ || uptime > 0) {
      uptime_ = uptime;
      moment_ = moment;
      anchored_ = true;
    }
  }
  return uptime_ + (monotonic_ms_() - moment_) / 1000;
}

std::int64_t GetUptime() {
  static NoDestructor<UptimeClock> clock(
      [](std::vector<platform::Win32_OperatingSystem>& rows) {
        return wmi::Query(wmi::CreateQuery<platform::Win32_OperatingSystem>(""), rows);
      },
      [] { return SysNow(); }, [] { return MonotonicNow(); }, [] { return platform::MillisSinceBoot(); });
  return clock->Get();
}

}  // namespace ostrel::osinfo
