#include <windows.h>

#include <bit>

#include "platform/processor_count.h"

namespace ostrel::platform {

int UsableProcessorCount() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
    int n = std::popcount(static_cast<unsigned long long>(process));
    if (n > 0) return n;
  }
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? static_cast<int>(info.dwNumberOfProcessors) : 1;
}

}  // namespace ostrel::platform
