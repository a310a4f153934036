/*
 * Answers memory, page cache and version queries from the kernel's own reports. MemInfo reads and
 * parses /proc/meminfo anew on each call, and GlobalMemoryStatusEx and GetPerformanceInfo each
 * take their figures from one such reading, so the figures within a result belong together while
 * two results may differ. A failed read is passed on as the error. GetVersion needs no file and
 * packs the uname release into one integer.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/linux/meminfo_parse.h"
#include "platform/linux/procfs_read.h"
#include "platform/linux/text_fields.h"
#include "platform/memory_status.h"

namespace ostrel::platform {
namespace {

Result<std::map<std::string, std::uint64_t, std::less<>>> MemInfo() {
  std::string text;
  if (int err = procfs::ReadKernelFile("/proc/meminfo", text); err != 0)
    return Error("read /proc/meminfo: errno " + std::to_string(err));
  return procfs::ParseMemInfo(text);
}

// A missing key reads as 0, so a caller that must tell absent from zero has to test with count
// first.
std::uint64_t Get(const std::map<std::string, std::uint64_t, std::less<>>& m, std::string_view key) {
  auto it = m.find(key);
  return it == m.end() ? 0 : it->second;
}

}  // namespace

Result<MemoryStatusEx> GlobalMemoryStatusEx() {
  auto info = MemInfo();
  if (!info) return info.Err();
  MemoryStatusEx s;
  s.ullTotalPhys = Get(*info, "MemTotal");
  // Kernels before 3.14 have no MemAvailable: free plus the page cache is the closest.
  s.ullAvailPhys = info->count("MemAvailable")
                       ? Get(*info, "MemAvailable")
                       : Get(*info, "MemFree") + Get(*info, "Buffers") + procfs::ReclaimableCache(*info);
  return s;
}

Result<PerformanceInformation> GetPerformanceInfo() {
  auto info = MemInfo();
  if (!info) return info.Err();
  PerformanceInformation p;
  long page = ::sysconf(_SC_PAGESIZE);
  // The fallback also keeps the divisor below from being zero or negative.
  p.PageSize = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  p.SystemCache = (procfs::ReclaimableCache(*info) + Get(*info, "Buffers")) / p.PageSize;
  return p;
}

std::uint32_t GetVersion() {
  // The kernel release "6.1.0-18-amd64": major, minor, and the patch level as the build.
  utsname u{};
  if (::uname(&u) != 0) return 0;
  std::string_view rel = u.release;
  std::uint32_t part[3] = {0, 0, 0};
  // Release "5.15.90" gives the parts 5, 15 and 90, packed as 0x005A0F05; in "6.1.0-18-amd64" the
  // "-" ends the loop.
  for (int i = 0; i < 3 && !rel.empty(); ++i) {
    std::size_t end = rel.find_first_not_of("0123456789");
    procfs::ParseNumber(rel.substr(0, end), part[i]);
    if (end == std::string_view::npos || rel[end] != '.') break;
    rel.remove_prefix(end + 1);
  }
  return (part[0] & 0xFF) | ((part[1] & 0xFF) << 8) | ((part[2] & 0xFFFF) << 16);
}

}  // namespace ostrel::platform
