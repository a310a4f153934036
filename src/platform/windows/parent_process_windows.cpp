#include <windows.h>
// clang-format off
#include <tlhelp32.h>
// clang-format on

#include "platform/parent_process.h"

namespace ostrel::platform {

Result<int> ParentProcessId() {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE)
    return Error("CreateToolhelp32Snapshot failed: " + std::to_string(::GetLastError()));
  DWORD self = ::GetCurrentProcessId();
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  Result<int> out = Error("process not found in the snapshot");
  for (BOOL ok = ::Process32FirstW(snap, &entry); ok; ok = ::Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == self) {
      out = static_cast<int>(entry.th32ParentProcessID);
      break;
    }
  }
  ::CloseHandle(snap);
  return out;
}

}  // namespace ostrel::platform
