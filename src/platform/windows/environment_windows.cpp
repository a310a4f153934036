#include <windows.h>

#include "platform/environment.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    int length = static_cast<int>(::wcslen(entry));
    // Entries for drive letters ("=C:=C:\dir") are the shell's bookkeeping, not variables.
    if (entry[0] != L'=') out.push_back(Narrow(entry, length));
    entry += length + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace ostrel::platform
