#include <windows.h>

#include "platform/processor_count.h"

namespace ostrel::platform {

int HostProcessorCount() {
  // Every processor group's active processors, whatever this process's affinity mask.
  DWORD all = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  if (all > 0) return static_cast<int>(all);
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace ostrel::platform
