#include "agent/check/web_check.h"

#include <filesystem>
#include <fstream>

#include "agent/data/data_channels.h"
#include "config/config.h"
#include "lang/value/number_values.h"
#include "lang/value/text_value.h"
#include "platform/http_library.h"
#include "security/security_master.h"
#include "util/clock.h"
#include "util/hash/hash.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"
#include "util/singleton.h"

namespace ostrel::check {
namespace {

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::vector<std::string> ParseWebCheckList(std::istream& in) {
  std::vector<std::string> urls;
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > kMaxWebCheckLine) break;
    std::string url(Trim(line));
    if (url.empty() || url.starts_with("#")) continue;
    if (!url.starts_with("http://") && !url.starts_with("https://")) url = "http://" + url;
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
  if (held.StatusCode < 400 && held.ResponseTime <= kSlowResponseMs) return held;
  std::int64_t sum = 0;
  int accepted = 0;
  for (int i = 0; i < kWebCheckRetries; ++i) {
    WebCheck retry = request(url);
    if (retry.StatusCode < 400 || held.ResponseTime > kSlowResponseMs) {
      held = retry;
      sum += retry.ResponseTime;
      ++accepted;
    }
  }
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
  std::ifstream file(std::filesystem::path(env.home()) / kWebCheckFile);
  if (!file) return;
  std::vector<WebCheck> results;
  for (const std::string& url : ParseWebCheckList(file)) results.push_back(ExamineUrl(url, env.request));
  if (results.empty()) return;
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
