/*
 * Gives the running program's path as UTF-8 with forward slashes, and its directory by cutting
 * that path at the last slash.
 */
#include <windows.h>

#include <vector>

#include "platform/executable_path.h"

namespace ostrel::platform {

Result<std::string> ExecutablePath() {
  std::vector<wchar_t> wide(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0) return Error("GetModuleFileNameW failed: " + std::to_string(::GetLastError()));
    // A path that does not fit is cut and fills the buffer, so only a smaller count means it is
    // whole. The buffer doubles from 260 up to 33280, the first size past the limit below.
    if (n < wide.size()) {
      wide.resize(n);
      break;
    }
    if (wide.size() >= 32768) return Error("executable path too long");
    wide.resize(wide.size() * 2);
  }
  int len = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                  nullptr);
  std::string path(static_cast<std::size_t>(len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), path.data(), len, nullptr,
                        nullptr);
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  return path;
}

Result<std::string> ExecutableDir() {
  auto path = ExecutablePath();
  if (!path) return path.Err();
  auto slash = path->rfind('/');
  if (slash == std::string::npos) return Error("executable path has no directory: " + *path);
  // The slash itself is dropped: "C:/app/x.exe" gives "C:/app".
  return path->substr(0, slash);
}

}  // namespace ostrel::platform
