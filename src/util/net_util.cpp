#include "util/net_util.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

namespace ostrel {
namespace {

constexpr long kRequestTimeoutMs = 10000;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Body {
  std::string data;
  bool too_large = false;
};

std::size_t CollectBody(char* ptr, std::size_t size, std::size_t nmemb, void* userdata) {
  auto* body = static_cast<Body*>(userdata);
  std::size_t n = size * nmemb;
  if (body->data.size() + n > kMaxUrlRespBody) {
    body->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  body->data.append(ptr, n);
  return n;
}

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

Error GetUrlResp(const std::string& url, nlohmann::json& target) {
  GlobalInit();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return Error("http client could not be created");
  Body body;
  char message[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CollectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  CURLcode rc = curl_easy_perform(c);
  if (body.too_large) {
    return Error("Get \"" + url + "\": response body exceeds " + std::to_string(kMaxUrlRespBody) + " bytes");
  }
  if (rc != CURLE_OK) {
    return Error("Get \"" + url + "\": " + (message[0] ? message : curl_easy_strerror(rc)));
  }
  try {
    target = nlohmann::json::parse(body.data);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  return Error();
}

}  // namespace ostrel
