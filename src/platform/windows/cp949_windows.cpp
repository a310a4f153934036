// Code page 949 through MultiByteToWideChar. Invalid input is refused by the system
// (MB_ERR_INVALID_CHARS) rather than silently turned into '?', and is then decoded
// character by character: every byte that starts no valid character becomes U+FFFD, as on
// Linux.
#include <windows.h>

#include <string>

#include "platform/cp949.h"

namespace ostrel::platform {
namespace {

constexpr UINT kCodePage = 949;
constexpr wchar_t kReplacement = 0xFFFD;

// The characters of bytes, or false when any of them is not valid code page 949.
bool Decode(const char* bytes, int len, std::wstring& out) {
  int wide_len = ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, len, nullptr, 0);
  if (wide_len <= 0) return false;
  std::size_t at = out.size();
  out.resize(at + static_cast<std::size_t>(wide_len));
  ::MultiByteToWideChar(kCodePage, MB_ERR_INVALID_CHARS, bytes, len, out.data() + at, wide_len);
  return true;
}

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = static_cast<int>(wide.size());
  int out_len = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(out_len > 0 ? out_len : 0), '\0');
  if (out_len > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, out.data(), out_len, nullptr, nullptr);
  return out;
}

}  // namespace

std::string DecodeCp949(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > 0x7FFFFFFF) return std::string(bytes);
  std::wstring wide;
  if (Decode(bytes.data(), static_cast<int>(bytes.size()), wide)) return ToUtf8(wide);
  // Some of it is not code page 949: a lead byte with its trail byte, or a single byte,
  // at a time.
  wide.clear();
  std::size_t i = 0;
  while (i < bytes.size()) {
    const char* at = bytes.data() + i;
    if (i + 1 < bytes.size() && ::IsDBCSLeadByteEx(kCodePage, static_cast<BYTE>(*at)) &&
        Decode(at, 2, wide)) {
      i += 2;
    } else if (Decode(at, 1, wide)) {
      i += 1;
    } else {
      wide += kReplacement;
      i += 1;
    }
  }
  return ToUtf8(wide);
}

}  // namespace ostrel::platform
