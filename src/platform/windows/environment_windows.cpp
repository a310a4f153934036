#include <windows.h>

#include "platform/environment.h"

namespace ostrel::platform {
namespace {

std::string ToUtf8(const wchar_t* text, int length) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* entry = block; *entry != L'\0';) {
    int length = static_cast<int>(::wcslen(entry));
    // Entries for drive letters ("=C:=C:\dir") are the shell's bookkeeping, not variables.
    if (entry[0] != L'=') out.push_back(ToUtf8(entry, length));
    entry += length + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace ostrel::platform
