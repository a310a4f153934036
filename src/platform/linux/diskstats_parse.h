// /proc/diskstats: I/O totals of every block device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform::procfs {

struct DiskStat {
  std::uint32_t major = 0, minor = 0;
  std::string name;                   // "sda1", "dm-0"
  std::uint64_t reads = 0;            // reads completed
  std::uint64_t sectors_read = 0;     // 512-byte sectors
  std::uint64_t writes = 0;           // writes completed
  std::uint64_t sectors_written = 0;  // 512-byte sectors
  std::uint64_t io_ms = 0;            // milliseconds with I/O in flight
  std::uint64_t weighted_ms = 0;      // milliseconds x requests in flight
};

std::vector<DiskStat> ParseDiskStats(std::string_view text);

}  // namespace ostrel::platform::procfs
