// The parent's id as the kernel recorded it when this process was created: one query of
// this process's basic information. (The process snapshot gives the same number, but
// building it asks about every process and thread of the host, which a watch that reads
// it twice a second should not do.)
#include <windows.h>
// clang-format off
#include <winternl.h>
// clang-format on

#include <string>

#include "platform/parent_process.h"

namespace ostrel::platform {

Result<int> ParentProcessId() {
  PROCESS_BASIC_INFORMATION info{};
  ULONG got = 0;
  NTSTATUS status =
      ::NtQueryInformationProcess(::GetCurrentProcess(), ProcessBasicInformation, &info, sizeof info, &got);
  if (status != 0) return Error("NtQueryInformationProcess failed: status " + std::to_string(status));
  return static_cast<int>(info.InheritedFromUniqueProcessId);
}

}  // namespace ostrel::platform
