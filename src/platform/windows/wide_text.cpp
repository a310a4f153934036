/*
 * Converts text between UTF-8 and UTF-16 and turns Windows error codes into UTF-8 messages. Each
 * conversion calls the system twice, first for the length and then to fill a string of that size;
 * empty input or a failed sizing gives an empty string.
 */
#include "platform/windows/wide_text.h"

namespace ostrel::platform {

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // With flags 0 malformed UTF-8 does not fail the call: it becomes U+FFFD.
  int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(const wchar_t* text, int length) {
  if (!text || length <= 0) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

std::string Narrow(const wchar_t* text) {
  if (!text) return {};
  // The length leaves out the NUL, so the result does not end in one.
  return Narrow(text, static_cast<int>(std::wstring_view(text).size()));
}

std::string SystemMessage(DWORD code, HMODULE module) {
  // The wide text, turned into UTF-8: the ANSI code page would garble a localized message.
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // The module's message table is searched first, then the system's.
  if (module) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n && text ? Narrow(text, static_cast<int>(n)) : std::string();
  if (text) ::LocalFree(text);
  // "Access is denied.\r\n" becomes "Access is denied", ready to be embedded in a longer message.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

}  // namespace ostrel::platform
