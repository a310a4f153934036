/*
 * Reports the current process's working set in bytes, or an error carrying the system's error
 * number when the memory counters cannot be read.
 */
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>

#include "platform/self_memory.h"

namespace ostrel::platform {

Result<std::uint64_t> SelfResidentBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) {
    return Error("GetProcessMemoryInfo failed: " + std::to_string(::GetLastError()));
  }
  return static_cast<std::uint64_t>(counters.WorkingSetSize);
}

}  // namespace ostrel::platform
