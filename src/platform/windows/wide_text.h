// UTF-8 ⇄ UTF-16 for the Win32 calls, and the system's text for an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace ostrel::platform {

std::wstring Widen(std::string_view utf8);
// `length` UTF-16 units of text.
std::string Narrow(const wchar_t* text, int length);
// A NUL-terminated text; null gives "".
std::string Narrow(const wchar_t* text);
// The message of a Win32 error code (from `module` when given), without its trailing line
// break and full stop; "error <code>" when the system has none.
std::string SystemMessage(DWORD code, HMODULE module = nullptr);

}  // namespace ostrel::platform
