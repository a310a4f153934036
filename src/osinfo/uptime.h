// The host's uptime in whole seconds: read once from the operating-system record (again
// only while that reading is still 0), then counted forward on the local clock, so a
// change of the wall clock moves the uptime with it.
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
  using Clock = std::function<std::int64_t()>;  // milliseconds since the Unix epoch

  UptimeClock(Query query, Clock now_ms) : query_(std::move(query)), now_ms_(std::move(now_ms)) {}

  std::int64_t Get();

 private:
  Query query_;
  Clock now_ms_;
  std::mutex mutex_;
  std::int64_t uptime_ = 0;  // seconds at the remembered moment
  std::int64_t moment_ = 0;  // ms
};

// The process-wide clock on the management query and SysNow.
std::int64_t GetUptime();

}  // namespace ostrel::osinfo
