// HTTP GET through WinHTTP.
#include <windows.h>
// clang-format off
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <string>

#include "platform/http_library.h"

namespace ostrel::platform {
namespace {

class Internet {
 public:
  explicit Internet(HINTERNET h) : h_(h) {}
  ~Internet() {
    if (h_) ::WinHttpCloseHandle(h_);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  HINTERNET Get() const { return h_; }

 private:
  HINTERNET h_;
};

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string WinHttpMessage(DWORD code) {
  char* text = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             ::GetModuleHandleA("winhttp.dll"), code, 0, reinterpret_cast<char*>(&text), 0,
                             nullptr);
  std::string out = n && text ? std::string(text, n) : "WinHTTP error " + std::to_string(code);
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}

}  // namespace

Result<std::string> HttpGet(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body) {
  const std::string prefix = "Get \"" + url + "\": ";
  auto fail = [&](const std::string& why) { return Error(prefix + why); };
  auto last = [&] { return fail(WinHttpMessage(::GetLastError())); };

  std::wstring wide_url = Widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts))
    return fail("unsupported protocol or malformed URL");
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return fail("unsupported protocol scheme (only http and https)");
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";

  Internet session(::WinHttpOpen(L"ostrel-agent", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.Get()) return last();
  int ms = static_cast<int>(std::clamp<long long>(timeout.count(), 1, 0x7fffffff));
  ::WinHttpSetTimeouts(session.Get(), ms, ms, ms, ms);
  Internet connection(::WinHttpConnect(session.Get(), host.c_str(), parts.nPort, 0));
  if (!connection.Get()) return last();
  Internet request(::WinHttpOpenRequest(connection.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
  if (!request.Get()) return last();
  // Redirects are followed (never from https to http), at most 10.
  DWORD redirects = 10;
  ::WinHttpSetOption(request.Get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof redirects);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  if (!::WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0))
    return last();
  if (!::WinHttpReceiveResponse(request.Get(), nullptr)) return last();
  std::string body;
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline)
      return fail("timeout after " + std::to_string(timeout.count()) + " ms reading the body");
    DWORD available = 0;
    if (!::WinHttpQueryDataAvailable(request.Get(), &available)) return last();
    if (available == 0) break;
    if (body.size() + available > max_body)
      return fail("response body exceeds " + std::to_string(max_body) + " bytes");
    std::size_t at = body.size();
    body.resize(at + available);
    DWORD got = 0;
    if (!::WinHttpReadData(request.Get(), body.data() + at, available, &got)) return last();
    body.resize(at + got);
    if (got == 0) break;
  }
  return body;
}

}  // namespace ostrel::platform
