/*
 * Logs the exception being handled, with the local time; LogCaughtFault has to be called from
 * within a catch handler.
 */
#include "agent/service/catch_fault.h"

#include <ctime>

#include "platform/local_time.h"
#include "util/clock.h"

namespace ostrel::service {

std::string LocalTimeText(std::int64_t ms) {
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local = platform::LocalTime(seconds);
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z %Z", &local) == 0) return std::to_string(ms);
  return text;
}

void LogCaughtFault(std::string_view name) {
  std::string what = "unknown fault";
  try {
    // Rethrows the current exception to reach its message; with none active this would terminate
    // the process.
    throw;
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  log::Debug(name, LocalTimeText(SysNow()), what);
}

}  // namespace ostrel::service
