/*
 * Formats a fatal message as one log line; the text is only returned, so writing it and ending the
 * process stay with the caller.
 */
#include "agent/service/fatal.h"

#include "platform/local_time.h"

namespace ostrel::service {

std::string FatalLine(const std::string& message, std::time_t when) {
  std::tm local = platform::LocalTime(when);
  char stamp[40];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  return stamp + message + "\n";
}

}  // namespace ostrel::service
