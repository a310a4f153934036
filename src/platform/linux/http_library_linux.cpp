#include <dlfcn.h>

#include <mutex>
#include <string>

#include "platform/http_library.h"
#include "util/no_destructor.h"

namespace ostrel::platform {
namespace {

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
      !Resolve(lib, "curl_easy_strerror", a.easy_strerror, out.error) ||
      !Resolve(lib, "curl_easy_getinfo", a.easy_getinfo, out.error)) {
    return out;
  }
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    out.error = "http client could not be initialised: " + std::string(a.easy_strerror(rc));
  }
  return out;
}

}  // namespace

Result<const CurlApi*> LoadCurl() {
  static NoDestructor<Loaded> loaded(LoadOnce());
  if (!loaded->error.empty()) return Error(loaded->error);
  return &loaded->api;
}

}  // namespace ostrel::platform
