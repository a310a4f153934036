/*
 * Makes HTTP requests through libcurl, which is loaded at run time so that the program also starts
 * where it is missing. The first use loads and initialises the library, and later calls share the
 * same function table or the same error. HttpGet follows redirects and returns a body of limited
 * size. GetHttpStatus wants only the status and the time to the headers, so it looks the host up
 * first within its deadline and ends the transfer from the header callback.
 */
#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/http_library.h"
#include "platform/name_resolver.h"
#include "platform/linux/library_symbol.h"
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
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU*);
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  void (*free)(void*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

// A non-empty error means the table may be incomplete and must not be used; LoadCurl hands out the
// table only when error is empty.
struct Loaded {
  CurlApi api{};
  std::string error;
};

template <typename F>
bool Resolve(void* lib, const char* name, F& target, std::string& error) {
  return ResolveSymbol(lib, "libcurl", name, target, error);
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
  // Needed only here, so it stays out of the shared table.
  CURLcode (*global_init)(long) = nullptr;
  CurlApi& a = out.api;
  // Stops at the first symbol that fails, leaving the entries after it null.
  if (!Resolve(lib, "curl_global_init", global_init, out.error) ||
      !Resolve(lib, "curl_easy_init", a.easy_init, out.error) ||
      !Resolve(lib, "curl_easy_cleanup", a.easy_cleanup, out.error) ||
      !Resolve(lib, "curl_easy_setopt", a.easy_setopt, out.error) ||
      !Resolve(lib, "curl_easy_perform", a.easy_perform, out.error) ||
      !Resolve(lib, "curl_easy_strerror", a.easy_strerror, out.error) ||
      !Resolve(lib, "curl_easy_getinfo", a.easy_getinfo, out.error) ||
      !Resolve(lib, "curl_url", a.url, out.error) || !Resolve(lib, "curl_url_cleanup", a.url_cleanup, out.error) ||
      !Resolve(lib, "curl_url_set", a.url_set, out.error) || !Resolve(lib, "curl_url_get", a.url_get, out.error) ||
      !Resolve(lib, "curl_free", a.free, out.error) || !Resolve(lib, "curl_slist_append", a.slist_append, out.error) ||
      !Resolve(lib, "curl_slist_free_all", a.slist_free_all, out.error)) {
    return out;
  }
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
    out.error = "http client could not be initialised: " + std::string(a.easy_strerror(rc));
  }
  return out;
}

// The library, loaded and globally initialised once; the error says why it is missing.
Result<const CurlApi*> LoadCurl() {
  // A function-local static is initialised once, with concurrent first callers waiting for it. A
  // failure is kept as well: installing libcurl later has no effect until the process restarts.
  static NoDestructor<Loaded> loaded(LoadOnce());
  if (!loaded->error.empty()) return Error(loaded->error);
  return &loaded->api;
}

struct CurlDeleter {
  // The cleanup function is known only after loading, so the deleter carries the table. unique_ptr
  // skips the deleter for a null handle.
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
  // Checked before appending, so data never grows past max: with max 10 and 8 bytes held, a chunk
  // of 2 fits and a chunk of 3 is refused.
  if (body->data.size() + n > body->max) {
    body->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  body->data.append(ptr, n);
  return n;
}

// State shared between GetHttpStatus and OnHeader during one transfer. The callback stops the
// transfer on purpose, so done and too_large, not libcurl's result code, tell what happened.
struct Exchange {
  const CurlApi* api = nullptr;
  CURL* curl = nullptr;
  std::size_t max_header_bytes = 0;
  std::chrono::steady_clock::time_point start;
  std::size_t header_bytes = 0;
  bool too_large = false;
  bool done = false;
  long status = 0;
  std::chrono::milliseconds header_time{0};
};

// Called once per header line. The empty line ends a header block; an interim (1xx) block
// is followed by the real one. Returning 0 ends the transfer: once the final headers are
// in, the body is never read.
std::size_t OnHeader(char* data, std::size_t size, std::size_t nmemb, void* userdata) {
  auto* x = static_cast<Exchange*>(userdata);
  const std::size_t n = size * nmemb;
  // The count runs on across interim blocks, so a server cannot get round the limit by sending
  // many of them.
  x->header_bytes += n;
  if (x->header_bytes > x->max_header_bytes) {
    x->too_large = true;
    return 0;
  }
  // The data is not zero-terminated, so the length must go with it.
  const std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  long code = 0;
  x->api->easy_getinfo(x->curl, CURLINFO_RESPONSE_CODE, &code);
  // A 103 block followed by a 200 block passes here once, and the 200 is recorded.
  if (code >= 100 && code < 200) return n;
  x->status = code;
  x->header_time =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - x->start);
  x->done = true;
  return 0;
}

// Without a write function libcurl would print body bytes to standard output; taking 0 of them
// ends the transfer.
std::size_t RefuseBody(char*, std::size_t, std::size_t, void*) { return 0; }

struct UrlDeleter {
  const CurlApi* api;
  void operator()(CURLU* u) const { api->url_cleanup(u); }
};
struct SlistDeleter {
  const CurlApi* api;
  void operator()(curl_slist* l) const { api->slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// The URL's host looked up by the process's resolver within the deadline, as a
// CURLOPT_RESOLVE list, so that libcurl's own, unbounded lookup never runs. An empty list
// leaves the host to libcurl (an address literal, or a URL it will refuse itself).
Result<Slist> PreResolve(const CurlApi& api, const std::string& url, std::chrono::steady_clock::time_point deadline) {
  Slist none(nullptr, SlistDeleter{&api});
  std::unique_ptr<CURLU, UrlDeleter> parsed(api.url(), UrlDeleter{&api});
  if (!parsed || api.url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return none;
  auto part = [&](CURLUPart which, unsigned int flags) {
    char* text = nullptr;
    std::string out;
    // The text is allocated by libcurl and must go back through its own free, so it is copied
    // first.
    if (api.url_get(parsed.get(), which, &text, flags) == CURLUE_OK && text) out = text;
    if (text) api.free(text);
    return out;
  };
  const std::string host = part(CURLUPART_HOST, 0);
  // Gives the scheme's port when the URL names none, such as 443 for https; a CURLOPT_RESOLVE
  // entry must name the port.
  const std::string port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (host.empty() || port.empty() || host.front() == '[') return none;
  auto addresses = ResolveHost(host, deadline);
  if (!addresses) return Error("Could not resolve host: " + host + " (" + addresses.Err().Message() + ")");
  std::string entry = host + ":" + port + ":";
  for (std::size_t i = 0; i < addresses->size(); ++i) {
    const std::string& a = (*addresses)[i];
    if (i) entry += ",";
    entry += a.find(':') != std::string::npos ? "[" + a + "]" : a;
  }
  // libcurl copies the string, so entry may go out of scope.
  curl_slist* list = api.slist_append(nullptr, entry.c_str());
  if (!list) return none;
  return Slist(list, SlistDeleter{&api});
}

}  // namespace

Error HttpClientAvailable() {
  auto loaded = LoadCurl();
  if (!loaded) return loaded.Err();
  return Error();
}

Result<std::string> HttpGet(const std::string& url, std::chrono::milliseconds timeout, std::size_t max_body) {
  auto loaded = LoadCurl();
  if (!loaded) return loaded.Err();
  const CurlApi& api = **loaded;
  std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init(), CurlDeleter{&api});
  if (!curl) return Error("http client could not be created");
  Body body;
  body.max = max_body;
  // Stays empty when libcurl has no detailed text; the generic text for the result code is used
  // then.
  char message[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for timeouts, which would disturb a process with several
  // threads.
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Limits the whole transfer, redirects included.
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Set for redirects too, so that a server cannot send the client on to another scheme such as
  // file.
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, &CollectBody);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &body);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  CURLcode rc = api.easy_perform(c);
  // Tested before rc, because the refused chunk makes rc a plain write error that would hide the
  // reason.
  if (body.too_large) {
    return Error("Get \"" + url + "\": response body exceeds " + std::to_string(max_body) + " bytes");
  }
  if (rc != CURLE_OK) {
    return Error("Get \"" + url + "\": " + (message[0] ? message : api.easy_strerror(rc)));
  }
  return std::move(body.data);
}

Result<HttpStatus> GetHttpStatus(const std::string& url, const HttpStatusOptions& options) {
  auto loaded = LoadCurl();
  if (!loaded) return loaded.Err();
  const CurlApi& api = **loaded;
  std::unique_ptr<CURL, CurlDeleter> curl(api.easy_init(), CurlDeleter{&api});
  if (!curl) return Error("http client could not be created");
  CURL* c = curl.get();
  Exchange x;
  x.api = &api;
  x.curl = c;
  x.max_header_bytes = options.max_header_bytes;
  char message[CURL_ERROR_SIZE] = {0};
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is an answer in itself: a 301 is returned as status 301.
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  api.easy_setopt(c, CURLOPT_PROXY, "");  // straight to the server, whatever the environment says
  // Together with the next option this gives the request a connection of its own, so the measured
  // time includes connecting.
  api.easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  api.easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.header_timeout.count()));
  if (!options.user_agent.empty()) api.easy_setopt(c, CURLOPT_USERAGENT, options.user_agent.c_str());
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &x);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, &RefuseBody);
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  // Taken before the lookup, so header_time and the deadline both include it.
  x.start = std::chrono::steady_clock::now();
  auto resolve = PreResolve(api, url, x.start + options.header_timeout);
  if (!resolve) return Error("Get \"" + url + "\": " + resolve.Err().Message());
  // libcurl does not copy the list; resolve must stay alive until easy_perform has returned.
  if (*resolve) api.easy_setopt(c, CURLOPT_RESOLVE, resolve->get());
  // The lookup came out of the request's time.
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - x.start);
  // At least 1, because libcurl takes 0 as no limit: with a timeout of 500 ms and 500 ms spent on
  // the lookup, the request gets 1 ms.
  api.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>((options.header_timeout - spent).count(), 1)));
  CURLcode rc = api.easy_perform(c);
  // Tested first, since a successful exchange also ends with a write error in rc, caused by
  // OnHeader returning 0.
  if (x.done) return HttpStatus{static_cast<int>(x.status), x.header_time};
  if (x.too_large) {
    return Error("Get \"" + url + "\": response headers exceed " + std::to_string(options.max_header_bytes) +
                 " bytes");
  }
  // The transfer ended normally but no final header block arrived, so there is no status to
  // return.
  if (rc == CURLE_OK) return Error("Get \"" + url + "\": no response headers");
  return Error("Get \"" + url + "\": " + (message[0] ? message : api.easy_strerror(rc)));
}

}  // namespace ostrel::platform
