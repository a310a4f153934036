// Win32_PerfFormattedData_PerfOS_Memory: the page cache stands for the standby cache
// (file pages the system gives back on demand): Cached less Shmem as the normal-priority
// part and Buffers as the core part.
#include "platform/linux/meminfo_parse.h"
#include "platform/linux/procfs_read.h"
#include "platform/wmi_classes.h"

namespace ostrel::platform {

Error QueryRows(std::vector<Win32_PerfFormattedData_PerfOS_Memory>& out) {
  out.clear();
  std::string text;
  if (int err = procfs::ReadKernelFile("/proc/meminfo", text); err != 0)
    return Error("read /proc/meminfo: errno " + std::to_string(err));
  auto info = procfs::ParseMemInfo(text);
  auto get = [&](std::string_view k) {
    auto it = info.find(k);
    return it == info.end() ? std::uint64_t{0} : it->second;
  };
  Win32_PerfFormattedData_PerfOS_Memory row;
  row.StandbyCacheCoreBytes = get("Buffers");
  row.StandbyCacheNormalPriorityBytes = procfs::ReclaimableCache(info);
  out.push_back(row);
  return Error();
}

}  // namespace ostrel::platform
