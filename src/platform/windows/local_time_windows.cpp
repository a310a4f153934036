/*
 * Breaks a time_t into calendar fields, in local time or UTC, using the CRT functions that fill a
 * caller's struct instead of a shared one.
 */
#include "platform/local_time.h"

namespace ostrel::platform {

std::tm LocalTime(std::time_t t) {
  std::tm out{};
  localtime_s(&out, &t);
  return out;
}

std::tm UtcTime(std::time_t t) {
  std::tm out{};
  gmtime_s(&out, &t);
  return out;
}

}  // namespace ostrel::platform
