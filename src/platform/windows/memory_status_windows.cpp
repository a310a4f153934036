#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>

#include "platform/memory_status.h"

// psapi.h may rename GetPerformanceInfo to its kernel32 form; ours keeps its own name.
#undef GetPerformanceInfo

namespace ostrel::platform {

Result<MemoryStatusEx> GlobalMemoryStatusEx() {
  MEMORYSTATUSEX st{};
  st.dwLength = 64;
  if (!::GlobalMemoryStatusEx(&st))
    return Error("GlobalMemoryStatusEx failed: " + std::to_string(::GetLastError()));
  MemoryStatusEx out;
  out.ullTotalPhys = st.ullTotalPhys;
  out.ullAvailPhys = st.ullAvailPhys;
  return out;
}

Result<PerformanceInformation> GetPerformanceInfo() {
  PERFORMANCE_INFORMATION info{};
  if (!::K32GetPerformanceInfo(&info, sizeof info))
    return Error("GetPerformanceInfo failed: " + std::to_string(::GetLastError()));
  PerformanceInformation out;
  out.SystemCache = info.SystemCache;
  out.PageSize = info.PageSize;
  return out;
}

std::uint32_t GetVersion() { return static_cast<std::uint32_t>(::GetVersion()); }

}  // namespace ostrel::platform
