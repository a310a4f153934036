/*
 * Turns the leading number of an uptime text into whole milliseconds using integers alone,
 * ignoring whatever follows it.
 */
#include "platform/linux/uptime_parse.h"

#include <charconv>

namespace ostrel::platform::procfs {

std::optional<std::int64_t> ParseUptimeMillis(std::string_view text) {
  const char* p = text.data();
  const char* end = text.data() + text.size();
  std::int64_t seconds = 0;
  auto [after, ec] = std::from_chars(p, end, seconds);
  // from_chars accepts a minus sign, so negative values are refused separately.
  if (ec != std::errc() || seconds < 0) return std::nullopt;
  std::int64_t millis = 0;
  if (after != end && *after == '.') {
    ++after;
    // The first three digits of the fraction; the kernel writes two.
    for (int scale = 100; scale > 0 && after != end && *after >= '0' && *after <= '9'; scale /= 10, ++after)
      millis += (*after - '0') * scale;
  }
  // For "12.34" this is 12 * 1000 + 300 + 40 = 12340.
  return seconds * 1000 + millis;
}

}  // namespace ostrel::platform::procfs
