#include <windows.h>

#include "platform/parent_process.h"

namespace ostrel::platform {

bool WaitForProcessExit(int pid, std::chrono::milliseconds max) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  DWORD r = ::WaitForSingleObject(process, static_cast<DWORD>(max.count()));
  ::CloseHandle(process);
  return r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT;
}

}  // namespace ostrel::platform
