// Win32_PageFileUsage: one row per swap area of /proc/swaps, sizes in MiB.
#include <algorithm>
#include <cstdint>

#include "platform/linux/mountinfo_parse.h"
#include "platform/linux/procfs_read.h"
#include "platform/wmi_classes.h"

namespace ostrel::platform {

Error QueryRows(std::vector<Win32_PageFileUsage>& out) {
  out.clear();
  std::string text;
  if (int err = procfs::ReadKernelFile("/proc/swaps", text); err != 0)
    return Error("read /proc/swaps: errno " + std::to_string(err));
  // No active swap areas means no rows and still success.
  for (const auto& a : procfs::ParseSwaps(text)) {
    Win32_PageFileUsage row;
    // Division rounds down, so 2097148 KiB gives 2047 MiB. The clamp runs in 64 bits before the
    // cast, so a huge area stops at UINT32_MAX instead of wrapping.
    row.AllocatedBaseSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(a.size_kb / 1024, UINT32_MAX));
    row.CurrentUsage = static_cast<std::uint32_t>(std::min<std::uint64_t>(a.used_kb / 1024, UINT32_MAX));
    out.push_back(row);
  }
  return Error();
}

}  // namespace ostrel::platform
