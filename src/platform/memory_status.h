// Physical memory, system cache and the OS version word, in the shapes the Windows
// memory functions give them.
#pragma once

#include <cstdint>

#include "util/result.h"

namespace ostrel::platform {

struct MemoryStatusEx {
  std::uint64_t ullTotalPhys = 0;  // bytes
  std::uint64_t ullAvailPhys = 0;  // bytes a new allocation can have without swapping
};

struct PerformanceInformation {
  std::uint64_t SystemCache = 0;  // pages
  std::uint64_t PageSize = 0;     // bytes
};

Result<MemoryStatusEx> GlobalMemoryStatusEx();
Result<PerformanceInformation> GetPerformanceInfo();
// Low byte the major version, next byte the minor version, high word the build.
std::uint32_t GetVersion();

}  // namespace ostrel::platform
