// The status of a URL: one GET whose response headers are read and whose body is not.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "util/result.h"

namespace ostrel {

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

}  // namespace ostrel
