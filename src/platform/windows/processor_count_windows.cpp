#include <windows.h>

#include <bit>

#include "platform/processor_count.h"

namespace ostrel::platform {

int UsableProcessorCount() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0)
    return std::popcount(static_cast<unsigned long long>(process_mask));
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace ostrel::platform
