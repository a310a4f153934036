/*
 * Reads the URL list, requests each URL in turn and sends the results of the whole pass as one
 * pack. RunWebCheckPass reads the file anew each time, so an edited list counts from the next
 * pass. ExamineUrl decides which of up to four answers is reported, and MakeWebCheckPack turns the
 * results into maps keyed by hashes. The file, the requests, the clock and the sending come in
 * through WebCheckEnv, whose empty members get the real functions.
 */
#include "agent/check/web_check.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "agent/data/data_channels.h"
#include "config/config.h"
#include "lang/value/number_values.h"
#include "lang/value/text_value.h"
#include "platform/http_library.h"
#include "security/security_master.h"
#include "util/clock.h"
#include "util/hash/hash.h"
#include "util/log.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"
#include "util/singleton.h"

namespace ostrel::check {
namespace {

// A string of blanks alone gives an empty view. In " ab " the first other character is at 1 and
// the last at 2, so substr(1, 2) gives "ab". The result points into the caller's text and must not
// outlive it.
std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Whether url begins with scheme, letters compared without regard to case (HTTP://).
bool HasScheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    // Only url is lowered, so scheme must be passed in lower case. The cast keeps bytes above 127
    // within the range tolower accepts.
    if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
  }
  return true;
}

// Logs why there is no HTTP client, once for each reason in a row: the check stays quiet
// on every later pass of the same outage.
// An empty reason marks the client as available again, so that a later outage is logged.
void ReportNoHttpClient(const std::string& why) {
  static NoDestructor<std::mutex> mutex;
  static NoDestructor<std::string> last;
  std::lock_guard lock(*mutex);
  if (*last == why) return;
  *last = why;
  if (why.empty()) return;
  log::Error("webcheck", why,
             "- no web-check results are sent until the HTTP client can be loaded (install libcurl4)");
}

}  // namespace

std::vector<std::string> ParseWebCheckList(std::istream& in) {
  std::vector<std::string> urls;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    // An overlong line is dropped together with everything after it; the URLs read before it are
    // kept.
    if (line.size() > kMaxWebCheckLine) break;
    std::string_view text(line);
    // Notepad begins a UTF-8 file with a byte-order mark; it belongs to no URL.
    if (first && text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    first = false;
    std::string url(Trim(text));
    if (url.empty() || url.starts_with("#")) continue;
    if (!HasScheme(url, "http://") && !HasScheme(url, "https://")) url = "http://" + url;
    urls.push_back(std::move(url));
  }
  return urls;
}

WebCheck RequestUrl(const std::string& url) {
  platform::HttpStatusOptions options;
  options.user_agent = kWebCheckUserAgent;
  options.header_timeout = std::chrono::milliseconds(kHeaderTimeoutMs);
  options.max_header_bytes = kMaxHeaderBytes;
  WebCheck out;
  out.Url = url;
  auto got = platform::GetHttpStatus(url, options);
  if (!got) return out;
  out.Online = 1;
  out.StatusCode = got->status;
  out.ResponseTime = static_cast<std::int32_t>(got->header_time.count());
  return out;
}

WebCheck ExamineUrl(const std::string& url, const Requester& request) {
  WebCheck held = request(url);
  // A request without an answer has status 0 and time -1, so it passes this test and is returned
  // without retries.
  if (held.StatusCode < 400 && held.ResponseTime <= kSlowResponseMs) return held;
  std::int64_t sum = 0;
  int accepted = 0;
  for (int i = 0; i < kWebCheckRetries; ++i) {
    WebCheck retry = request(url);
    // A retry that got no answer says nothing about the site's answers: it never
    // replaces an answered result and never enters the average time.
    if (retry.Online == 0) continue;
    // held changes with each accepted retry, so slowness is judged on the latest accepted result,
    // not on the first. After a 500 in 100 ms, a retry with 500 is refused, since held was not
    // slow, while one with 200 is accepted.
    if (retry.StatusCode < 400 || held.ResponseTime > kSlowResponseMs) {
      held = retry;
      sum += retry.ResponseTime;
      ++accepted;
    }
  }
  // The average covers accepted retries only, without the first request. A 500 followed by 200 in
  // 300 ms, 200 in 500 ms and another 500 is reported as status 200 with (300 + 500) / 2 = 400 ms.
  if (accepted > 0) held.ResponseTime = static_cast<std::int32_t>(sum / accepted);
  return held;
}

std::unique_ptr<SMExtension> MakeWebCheckPack(const std::vector<WebCheck>& results, std::int64_t now) {
  auto& master = secure::GetSecurityMaster();
  auto pack = std::make_unique<SMExtension>();
  pack->ver = 1;
  pack->Time = now;
  pack->Pcode = master.PCODE.load();
  pack->Oid = master.OID.load();
  pack->isProjectwide = false;
  for (const WebCheck& r : results) {
    const std::int32_t u = HashStr(r.Url);
    pack->header->Put(u, std::make_shared<TextValue>(r.Url));
    // A URL listed twice has the same hash: its existing map is used again and the later result
    // overwrites the earlier one.
    auto metrics = std::dynamic_pointer_cast<IntMapValue>(pack->values->GetRaw(u));
    if (!metrics) {
      metrics = NewIntMapValue();
      pack->values->Put(u, metrics);
    }
    const std::pair<const char*, float> named[] = {
        {kMetricOnline, static_cast<float>(r.Online)},
        {kMetricResponseTime, static_cast<float>(r.ResponseTime)},
        {kMetricStatusCode, static_cast<float>(r.StatusCode)},
    };
    for (const auto& [name, value] : named) {
      pack->header->Put(HashStr(name), std::make_shared<TextValue>(name));
      metrics->Put(HashStr(name), std::make_shared<FloatValue>(value));
    }
  }
  return pack;
}

void RunWebCheckPass(WebCheckEnv env) {
  if (!env.home) env.home = config::GetOstrelHome;
  if (!env.request) env.request = RequestUrl;
  if (!env.send) env.send = data::SendHide;
  if (!env.now) env.now = Now;
  if (!env.available) env.available = platform::HttpClientAvailable;
  std::ifstream file(std::filesystem::path(env.home()) / kWebCheckFile);
  if (!file) return;
  const std::vector<std::string> urls = ParseWebCheckList(file);
  if (urls.empty()) return;
  // Asked only once there are URLs, so that an agent without a list logs nothing about a missing
  // client.
  if (Error why = env.available()) {
    ReportNoHttpClient(why.Message());
    return;
  }
  ReportNoHttpClient("");
  std::vector<WebCheck> results;
  for (const std::string& url : urls) results.push_back(ExamineUrl(url, env.request));
  if (results.empty()) return;
  // The time is read after the last request, so the pack carries the end of the pass, not its
  // start.
  env.send(MakeWebCheckPack(results, env.now()));
}

std::int32_t WebCheckPause() { return config::GetConfig()->WebcheckInterval; }

void StartWebCheck() {
  static NoDestructor<std::unique_ptr<Singleton>> runner(NewSingletonTimer(
      "webcheck", [] { PanicLogger([] { Safe("webcheck.listurls", [] { RunWebCheckPass({}); }); }); },
      WebCheckPause));
  (*runner)->Start();
}

}  // namespace ostrel::check
