#include <windows.h>

#include <string>

#include "platform/cp949.h"

namespace ostrel::platform {

std::string DecodeCp949(std::string_view bytes) {
  if (bytes.empty()) return {};
  int in_len = static_cast<int>(bytes.size());
  int wide_len = ::MultiByteToWideChar(949, 0, bytes.data(), in_len, nullptr, 0);
  if (wide_len <= 0) return std::string(bytes);
  std::wstring wide(static_cast<std::size_t>(wide_len), L'\0');
  ::MultiByteToWideChar(949, 0, bytes.data(), in_len, wide.data(), wide_len);
  int out_len = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(out_len), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_len, out.data(), out_len, nullptr, nullptr);
  return out;
}

}  // namespace ostrel::platform
