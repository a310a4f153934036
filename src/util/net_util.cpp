#include "util/net_util.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "platform/http_library.h"

namespace ostrel {
namespace {

constexpr long kRequestTimeoutMs = 10000;

struct CurlDeleter {
  const platform::CurlApi* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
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

}  // namespace

Error GetUrlResp(const std::string& url, nlohmann::json& target) {
  auto loaded = platform::LoadCurl();
  if (!loaded) return loaded.Err();
  const platform::CurlApi& api = **loaded;
  std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init(), CurlDeleter{&api});
  if (!curl) return Error("http client could not be created");
  Body body;
  char message[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, kRequestTimeoutMs);
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, &CollectBody);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &body);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  CURLcode rc = api.easy_perform(c);
  if (body.too_large) {
    return Error("Get \"" + url + "\": response body exceeds " + std::to_string(kMaxUrlRespBody) + " bytes");
  }
  if (rc != CURLE_OK) {
    return Error("Get \"" + url + "\": " + (message[0] ? message : api.easy_strerror(rc)));
  }
  try {
    target = nlohmann::json::parse(body.data);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what());
  }
  return Error();
}

}  // namespace ostrel
