// libcurl's entry points, loaded on the first HTTP request: an agent that never makes
// one (no `attr.url`) never maps libcurl and the TLS stack it pulls in.
#pragma once

#include <curl/curl.h>

#include "util/result.h"

namespace ostrel::platform {

struct CurlApi {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
};

// The library, loaded and globally initialised once; the error says why it is missing.
Result<const CurlApi*> LoadCurl();

}  // namespace ostrel::platform
