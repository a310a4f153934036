// HTTP GETs: libcurl on Linux (opened on the first request, so an agent that never
// makes one, no `attr.url`, never maps libcurl and the TLS stack it pulls in), WinHTTP on
// Windows.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "util/result.h"

namespace ostrel::platform {

// GETs url (http or https only, redirects followed, at most 10) within timeout for the whole
// request and gives the response body whatever the status code. Errors read
// "Get \"<url>\": <why>"; a body over max_body bytes is the error
// "Get \"<url>\": response body exceeds <max_body> bytes".
Result<std::string> HttpGet(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body);

// Nothing when the HTTP client can be used; otherwise why not (the library is missing or
// does not start). Opens the client when it is not open yet.
Error HttpClientAvailable();

struct HttpStatusOptions {
  std::string user_agent;
  // The whole exchange up to the end of the response headers.
  std::chrono::milliseconds header_timeout{60000};
  // Response headers larger than this fail the request.
  std::size_t max_header_bytes = 64 * 1024;
};

struct HttpStatus {
  int status = 0;
  // From the start of the request to the end of the response headers.
  std::chrono::milliseconds header_time{0};
};

// GETs the url (http or https) straight from its server: no proxy, redirects not followed,
// a new connection, certificates verified. The response ends at its headers; the body is
// never read. Fails when no response arrived (connection, TLS, time-out) or the headers
// are too large.
Result<HttpStatus> GetHttpStatus(const std::string& url, const HttpStatusOptions& options);

}  // namespace ostrel::platform
