#include <windows.h>

#include "platform/parent_process.h"
#include "platform/windows/unique_handle.h"

namespace ostrel::platform {

bool WaitForProcessExit(int pid, std::chrono::milliseconds max) {
  UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
  if (process.get() == nullptr) return false;
  DWORD r = ::WaitForSingleObject(process.get(), static_cast<DWORD>(max.count()));
  return r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT;
}

}  // namespace ostrel::platform
