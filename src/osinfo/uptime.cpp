#include "osinfo/uptime.h"

#include "osinfo/wmi/wmi.h"
#include "util/clock.h"
#include "util/no_destructor.h"

namespace ostrel::osinfo {

std::int64_t UptimeClock::Get() {
  std::lock_guard lock(mutex_);
  if (uptime_ == 0) {
    std::vector<platform::Win32_OperatingSystem> rows;
    std::int64_t now = now_ms_();
    std::int64_t uptime = 0;
    if (!query_(rows)) {
      for (const auto& row : rows) uptime = (now - row.LastBootUpTime) / 1000;
    }
    uptime_ = uptime;
    moment_ = now;
  }
  return uptime_ + (now_ms_() - moment_) / 1000;
}

std::int64_t GetUptime() {
  static NoDestructor<UptimeClock> clock(
      [](std::vector<platform::Win32_OperatingSystem>& rows) {
        return wmi::Query(wmi::CreateQuery<platform::Win32_OperatingSystem>(""), rows);
      },
      [] { return SysNow(); });
  return clock->Get();
}

}  // namespace ostrel::osinfo
