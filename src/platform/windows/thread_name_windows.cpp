/*
 * Names the calling thread through SetThreadDescription, found at run time so that the program
 * still loads where kernel32.dll lacks it; there the name is silently dropped.
 */
#include <windows.h>

#include "platform/thread_name.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {

namespace {

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

// SetThreadDescription came with Windows 10 1607: older servers have no thread names.
SetThreadDescriptionFn FindSetThreadDescription() {
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetThreadDescription")));
}

}  // namespace

void NameThisThread(std::string_view name) {
  // Looked up on the first call only; a null result is kept too.
  static const SetThreadDescriptionFn set_description = FindSetThreadDescription();
  if (set_description == nullptr) return;
  set_description(::GetCurrentThread(), Widen(name).c_str());
}

}  // namespace ostrel::platform
