#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/boot_clock.h"

namespace ostrel::platform {

// "/proc/uptime" holds the seconds since boot with two decimals, then the idle seconds.
Result<std::int64_t> MillisSinceBoot() {
  std::ifstream in("/proc/uptime");
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (!in && text.empty()) return Error("read /proc/uptime: cannot open it");
  double seconds = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (ec != std::errc() || seconds < 0) return Error("read /proc/uptime: no seconds in \"" + text + "\"");
  (void)end;
  return static_cast<std::int64_t>(seconds * 1000);
}

}  // namespace ostrel::platform
