// The web check: every pass sends one GET to each URL listed in webcheck.conf in the agent
// home, retries slow or failing URLs, and reports whether each answered, its status and
// its response time in one SMExtension.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "lang/pack/extension_pack.h"
#include "util/result.h"

namespace ostrel::check {

inline constexpr const char* kWebCheckFile = "webcheck.conf";
inline constexpr const char* kWebCheckUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; WOW64; rv:51.0) Gecko/20100101 Firefox/51.0";
// Lines longer than this end the reading of the list.
inline constexpr std::size_t kMaxWebCheckLine = 64 * 1024;
// A response slower than this, or a status of 400 or above, is tried three more times.
inline constexpr std::int32_t kSlowResponseMs = 2000;
inline constexpr int kWebCheckRetries = 3;
// The response headers of one request must arrive within this.
inline constexpr std::int32_t kHeaderTimeoutMs = 60000;
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

inline constexpr const char* kMetricOnline = "webcheck.ping.online";
inline constexpr const char* kMetricResponseTime = "webcheck.ping.response_time";
inline constexpr const char* kMetricStatusCode = "webcheck.ping.status_code";

// One result.
struct WebCheck {
  std::int32_t ResponseTime = -1;  // milliseconds; -1 when the request failed
  int StatusCode = 0;              // 0 when the request failed
  int Online = 0;                  // 1 when an HTTP response arrived, whatever its status
  std::string Url;

  bool operator==(const WebCheck&) const = default;
};

// One GET of a URL.
using Requester = std::function<WebCheck(const std::string& url)>;

// The URLs of the list: a byte-order mark at the start dropped, lines trimmed, empty and
// "#" lines skipped, "http://" put in front of a line that begins with neither "http://"
// nor "https://" (in any case).
std::vector<std::string> ParseWebCheckList(std::istream& in);

// One request over the HTTP client.
WebCheck RequestUrl(const std::string& url);

// One request and, when it was slow or failed with a status of 400 or above, three more;
// accepted retries give the average response time. A retry without an answer is never
// accepted.
WebCheck ExamineUrl(const std::string& url, const Requester& request);

// The pack of one pass: header maps the hashes of the URLs and of the metric names to
// their texts; values maps each URL's hash to its three metrics.
std::unique_ptr<SMExtension> MakeWebCheckPack(const std::vector<WebCheck>& results, std::int64_t now);

struct WebCheckEnv {
  std::function<std::string()> home;  // the agent home
  // Nothing when requests can be made; otherwise why not (by default the HTTP client's).
  std::function<Error()> available;
  Requester request;
  std::function<void(std::unique_ptr<Pack>)> send;  // SendHide
  std::function<std::int64_t()> now;
};

// One pass (without the named step). A missing list or one without URLs sends nothing;
// so does a pass without an HTTP client, which would report every URL down: the reason is
// logged once (again only when it changes).
void RunWebCheckPass(WebCheckEnv env);

// The runner's pause: `webcheck.interval`.
std::int32_t WebCheckPause();

// Starts the module's periodic runner (once); each pass is the named step
// "webcheck.listurls" inside a fault boundary.
void StartWebCheck();

}  // namespace ostrel::check
