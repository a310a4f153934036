// /proc/uptime: the seconds since boot (with a fraction), then the idle seconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::platform::procfs {

// Whole milliseconds since boot; nothing when the text does not start with a number.
// Read in integers: as a double, "12.34" times 1000 truncates to 12339.
std::optional<std::int64_t> ParseUptimeMillis(std::string_view text);

}  // namespace ostrel::platform::procfs
