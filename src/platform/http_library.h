// One HTTP GET: libcurl on Linux (opened on the first request, so an agent that never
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

}  // namespace ostrel::platform
