#include "platform/http_library.h"

#include <mutex>

namespace ostrel::platform {

// Windows builds link libcurl directly.
Result<const CurlApi*> LoadCurl() {
  static const CurlApi api{&curl_easy_init, &curl_easy_cleanup, &curl_easy_setopt, &curl_easy_perform,
                           &curl_easy_strerror, &curl_easy_getinfo};
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return &api;
}

}  // namespace ostrel::platform
