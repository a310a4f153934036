#include "platform/linux/diskstats_parse.h"

#include "platform/linux/text_fields.h"

namespace ostrel::platform::procfs {

std::vector<DiskStat> ParseDiskStats(std::string_view text) {
  std::vector<DiskStat> out;
  std::string_view line;
  while (NextLine(text, line)) {
    std::string_view rest = line;
    DiskStat d;
    if (!ParseNumber(NextField(rest), d.major) || !ParseNumber(NextField(rest), d.minor)) continue;
    std::string_view name = NextField(rest);
    if (name.empty()) continue;
    d.name = std::string(name);
    std::uint64_t f[11] = {};
    int n = 0;
    for (; n < 11; ++n) {
      std::string_view s = NextField(rest);
      if (!ParseNumber(s, f[n])) break;
    }
    if (n < 11) continue;
    // reads, reads merged, sectors read, ms reading, writes, writes merged, sectors written,
    // ms writing, in flight, ms doing I/O, weighted ms.
    d.reads = f[0];
    d.sectors_read = f[2];
    d.writes = f[4];
    d.sectors_written = f[6];
    d.io_ms = f[9];
    d.weighted_ms = f[10];
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace ostrel::platform::procfs
