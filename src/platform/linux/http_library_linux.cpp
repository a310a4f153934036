#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>

#include "platform/http_library.h"
#include "util/no_destructor.h"

namespace ostrel::platform {
namespace {

// libcurl's entry points.
struct CurlApi {
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  const char* (*easy_strerror)(CURLcode);
};

struct Loaded {
  CurlApi api{};
  std::string error;
};

template <typename F>
bool Resolve(void* lib, const char* name, F& target, std::string& error) {
  void* symbol = ::dlsym(lib, name);
  if (!symbol) {
    error = std::string("libcurl has no ") + name;
    return false;
  }
  target = reinterpret_cast<F>(symbol);
  return true;
}

Loaded LoadOnce() {
  Loaded out;
  // The handle stays open for the life of the process.
  void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = ::dlerror();
    out.error = std::string("http client not available: ") + (why ? why : "libcurl.so.4 not found");
    return out;
  }
  CURLcode (*global_init)(long) = nullptr;
  CurlApi& a = out.api;
  if (!Resolve(lib, "curl_global_init", global_init, out.error) ||
      !Resolve(lib, "curl_easy_init", a.easy_init, out.error) ||
      !Resolve(lib, "curl_easy_cleanup", a.easy_cleanup, out.error) ||
      !Resolve(lib, "curl_easy_setopt", a.easy_setopt, out.error) ||
      !Resolve(lib, "curl_easy_perform", a.easy_perform, out.error) ||
      !Resolve(lib, "curl_easy_strerror", a.easy_strerror, out.error)) {
    return out;
  }
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    out.error = "http client could not be initialised: " + std::string(a.easy_strerror(rc));
  }
  return out;
}

// The library, loaded and globally initialised once; the error says why it is missing.
Result<const CurlApi*> LoadCurl() {
  static NoDestructor<Loaded> loaded(LoadOnce());
  if (!loaded->error.empty()) return Error(loaded->error);
  return &loaded->api;
}

struct CurlDeleter {
  const CurlApi* api;
  void operator()(CURL* c) const { api->easy_cleanup(c); }
};

struct Body {
  std::string data;
  std::size_t max = 0;
  bool too_large = false;
};

std::size_t CollectBody(char* ptr, std::size_t size, std::size_t nmemb, void* userdata) {
  auto* body = static_cast<Body*>(userdata);
  std::size_t n = size * nmemb;
  if (body->data.size() + n > body->max) {
    body->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  body->data.append(ptr, n);
  return n;
}

}  // namespace

Result<std::string> HttpGet(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body) {
  auto loaded = LoadCurl();
  if (!loaded) return loaded.Err();
  const CurlApi& api = **loaded;
  std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init(), CurlDeleter{&api});
  if (!curl) return Error("http client could not be created");
  Body body;
  body.max = max_body;
  char message[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, &CollectBody);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &body);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  CURLcode rc = api.easy_perform(c);
  if (body.too_large) {
    return Error("Get \"" + url + "\": response body exceeds " + std::to_string(max_body) + " bytes");
  }
  if (rc != CURLE_OK) {
    return Error("Get \"" + url + "\": " + (message[0] ? message : api.easy_strerror(rc)));
  }
  return std::move(body.data);
}

}  // namespace ostrel::platform
