// HTTP GET through WinHTTP.
#include <windows.h>
// clang-format off
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <string>

#include "platform/http_library.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

// Owns one WinHTTP handle, or null after a failed open, which callers test with Get(). Both GET
// functions declare session, connection and request in that order, so they are closed in reverse,
// each child before its parent. Copying is deleted because two owners would close the same handle
// twice.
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

// WinHTTP's own error texts live in winhttp.dll, so that module is passed along for the lookup.
// When the answer is only the bare number, such as "error 12999", it becomes "WinHTTP error 12999"
// to show where the number comes from.
std::string WinHttpMessage(DWORD code) {
  std::string out = SystemMessage(code, ::GetModuleHandleW(L"winhttp.dll"));
  return out == "error " + std::to_string(code) ? "WinHTTP error " + std::to_string(code) : out;
}

// What a request needs from a URL. The path includes the query string, and secure decides whether
// the request is opened with TLS.
struct Target {
  std::wstring host;
  std::wstring path;
  INTERNET_PORT port = 0;
  bool secure = false;
};

// Splits an http or https URL into what WinHTTP asks for.
Result<Target> Crack(const std::string& url) {
  // WinHttpCrackUrl returns pointers into this string, so it must stay alive and unchanged until
  // the parts are copied below.
  std::wstring wide_url = Widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  // A length of -1 with a null pointer asks for a pointer to that part and its length. Parts left
  // at zero are not returned.
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  if (!::WinHttpCrackUrl(wide_url.c_str(), 0, 0, &parts))
    return Error("unsupported protocol or malformed URL");
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
    return Error("unsupported protocol scheme (only http and https)");
  Target t;
  // The parts are not null-terminated, so each copy goes by its length; without it the host would
  // run on into the rest of the URL.
  t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  // A path of /status with the query ?full=1 becomes the single request path /status?full=1.
  t.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // A URL that ends after the host still needs a path in its request line.
  if (t.path.empty()) t.path = L"/";
  // With no port in the URL, WinHTTP fills in the scheme's default: 80 for http, 443 for https.
  t.port = parts.nPort;
  t.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return t;
}

#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

// The proxy an operator set for the machine: from Windows 8.1 the automatic type follows
// the system's and the user's proxy settings (including a proxy auto-config script), where
// the default type sees only what `netsh winhttp set proxy` wrote. Older systems refuse
// the automatic type and get the default one.
HINTERNET OpenProxiedSession() {
  // Flags of 0 make the session synchronous, so the later calls on its handles block until they
  // finish or time out.
  if (HINTERNET h = ::WinHttpOpen(L"ostrel-agent", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                  WINHTTP_NO_PROXY_BYPASS, 0))
    return h;
  return ::WinHttpOpen(L"ostrel-agent", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                       WINHTTP_NO_PROXY_BYPASS, 0);
}

}  // namespace

// WinHTTP is part of every Windows the agent runs on.
Error HttpClientAvailable() { return Error(); }

// Fetches a whole body into memory through the machine's proxy settings. The status code is not
// looked at, so the body of a 404 page is returned like any other. A failure midway returns only
// the error, not the part already read.
Result<std::string> HttpGet(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body) {
  const std::string prefix = "Get \"" + url + "\": ";
  auto fail = [&](const std::string& why) { return Error(prefix + why); };
  // Reads the last error at the moment it is called, so it has to follow the failed call directly,
  // with no other system call between them.
  auto last = [&] { return fail(WinHttpMessage(::GetLastError())); };

  auto target = Crack(url);
  if (!target) return fail(target.Err().Message());
  const std::wstring& host = target->host;
  const std::wstring& path = target->path;
  Internet session(OpenProxiedSession());
  if (!session.Get()) return last();
  // Zero would mean no time limit to WinHTTP, so the smallest value is 1 ms; the upper bound keeps
  // the cast to int from overflowing.
  int ms = static_cast<int>(std::clamp<long long>(timeout.count(), 1, 0x7fffffff));
  ::WinHttpSetTimeouts(session.Get(), ms, ms, ms, ms);
  Internet connection(::WinHttpConnect(session.Get(), host.c_str(), target->port, 0));
  if (!connection.Get()) return last();
  Internet request(::WinHttpOpenRequest(connection.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        target->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request.Get()) return last();
  // Redirects are followed (never from https to http), at most 10.
  DWORD redirects = 10;
  ::WinHttpSetOption(request.Get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &redirects,
                     sizeof redirects);
  // The session timeouts limit single steps, so a server that sends a little at a time could
  // stretch the body without end. This deadline covers send, headers and body together. It is
  // checked between chunks, so one blocking call can still run past it.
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
    // Checked before the buffer grows, so memory stays within the limit. With a limit of 1000 and
    // 900 bytes held, 100 more are accepted and 101 fail.
    if (body.size() + available > max_body)
      return fail("response body exceeds " + std::to_string(max_body) + " bytes");
    std::size_t at = body.size();
    body.resize(at + available);
    DWORD got = 0;
    if (!::WinHttpReadData(request.Get(), body.data() + at, available, &got)) return last();
    // The buffer was grown by what was announced; this cuts it back to what was really read, so no
    // zero bytes stay at the end.
    body.resize(at + got);
    if (got == 0) break;
  }
  return body;
}

// Asks only for the status code and the time until the headers arrived. Any status the server
// sends, a 500 included, is a successful result; an Error means that no usable answer came.
Result<HttpStatus> GetHttpStatus(const std::string& url, const HttpStatusOptions& options) {
  const std::string prefix = "Get \"" + url + "\": ";
  auto fail = [&](const std::string& why) { return Error(prefix + why); };
  auto last = [&] { return fail(WinHttpMessage(::GetLastError())); };
  auto target = Crack(url);
  if (!target) return fail(target.Err().Message());

  // Straight to the server, whatever the machine's proxy settings say; a session of its
  // own, so no connection is reused.
  std::wstring agent = Widen(options.user_agent.empty() ? "ostrel-agent" : options.user_agent);
  Internet session(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.Get()) return last();
  // The same limit applies separately to resolving, connecting, sending and receiving, so the
  // whole call may take longer than header_timeout.
  int ms = static_cast<int>(std::clamp<long long>(options.header_timeout.count(), 1, 0x7fffffff));
  ::WinHttpSetTimeouts(session.Get(), ms, ms, ms, ms);
  Internet connection(::WinHttpConnect(session.Get(), target->host.c_str(), target->port, 0));
  if (!connection.Get()) return last();
  Internet request(::WinHttpOpenRequest(connection.Get(), L"GET", target->path.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        target->secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request.Get()) return last();
  // A redirect is reported as its own status, for example 302, and its target is not contacted.
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  ::WinHttpSetOption(request.Get(), WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never);
  DWORD max_header = static_cast<DWORD>(std::min<std::size_t>(options.max_header_bytes, 0x7fffffff));
  ::WinHttpSetOption(request.Get(), WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &max_header, sizeof max_header);

  // WinHttpConnect does not yet touch the network. The connection is made during the send, so the
  // measured time includes name lookup, connecting and any TLS handshake.
  auto start = std::chrono::steady_clock::now();
  if (!::WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                            0))
    return last();
  if (!::WinHttpReceiveResponse(request.Get(), nullptr)) {
    // Gets its own message so that the configured limit shows up in the error.
    if (::GetLastError() == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW)
      return fail("response headers exceed " + std::to_string(options.max_header_bytes) + " bytes");
    return last();
  }
  auto header_time =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  DWORD status = 0;
  DWORD size = sizeof status;
  // The number flag makes WinHTTP write the status as a DWORD; without it the header would come
  // back as text.
  if (!::WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
    return last();
  // The body is never read: closing the request drops the connection.
  return HttpStatus{static_cast<int>(status), header_time};
}

}  // namespace ostrel::platform
