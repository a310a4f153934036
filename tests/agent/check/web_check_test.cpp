/*
 * Follows a web check from its list file to the pack that is sent. List text becomes URLs,
 * ExamineUrl puts a URL through a request callable and applies the retry rule, and the results
 * become one SMExtension pack keyed by text hashes. Because the request step is passed in, the
 * rule is tested with scripted results first and then with RequestUrl against TinyHttpServer, and
 * the whole pass with scripted requests. A WebCheck holds response time, status code, online flag
 * and URL, in that order; -1, 0, 0 means that no answer came.
 */
#include "agent/check/web_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "agent/check/check_fixture.h"
#include "agent/check/tiny_http_server.h"
#include "lang/value/number_values.h"
#include "lang/value/text_value.h"
#include "util/hash/hash.h"
#include "util/log_capture.h"
#include "util/temp_dir.h"

namespace ostrel::check {
namespace {

using namespace std::chrono_literals;
using testing::TinyHttpServer;

TEST(WebCheckList, LinesAreTrimmedCommentsSkippedAndBareHostsGetHttp) {
  std::istringstream in(
      "  http://a.example/x  \n"
      "\n"
      "   # a comment\n"
      "#http://skipped\n"
      "b.example/path\r\n"
      "https://c.example\n"
      "HTTP://d.example\n"
      "Https://e.example\n");
  // The scheme is compared without regard to case: an upper-case one is not prefixed again.
  EXPECT_EQ(ParseWebCheckList(in),
            (std::vector<std::string>{"http://a.example/x", "http://b.example/path", "https://c.example",
                                      "HTTP://d.example", "Https://e.example"}));
}

// Notepad starts a UTF-8 file with a byte-order mark; it is not part of the first URL.
TEST(WebCheckList, ByteOrderMarkAtTheStartIsDropped) {
  // Kept apart from the text that follows it: within one literal, the a of a.example would be read
  // as a further hex digit of the last escape.
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    std::string text;
    std::vector<std::string> urls;
  } cases[] = {
      {bom + "http://a.example/\nb.example\n", {"http://a.example/", "http://b.example"}},
      {bom + "a.example\r\n", {"http://a.example"}},
      {bom + "# comment\nhttps://c.example\n", {"https://c.example"}},
      {bom + "  \n", {}},
      // Only at the very start: a later one is part of its line.
      {"a.example\n" + bom + "b.example\n", {"http://a.example", "http://" + bom + "b.example"}},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(ParseWebCheckList(in), c.urls) << c.text;
  }
}

// The retry-and-average rule over scripted results.
TEST(WebCheckRule, RetriesAndAverages) {
  auto ok = [](int status, int ms) { return WebCheck{ms, status, 1, "u"}; };
  const WebCheck failed{-1, 0, 0, "u"};
  // In these rows one answer is held at a time. An answer over 2000 ms, or one of 500 or 503,
  // leads to three more requests, while a first try without any answer ends there. An answered
  // retry replaces the held one when it is a 200 or the held one was slow. The reported time
  // averages the accepted retries and leaves the slow first one out: (100 + 120 + 140) / 3 = 120,
  // and (100 + 300) / 2 = 200 where one retry got no answer.
  struct Case {
    const char* what;
    std::vector<WebCheck> results;
    std::size_t requests;
    WebCheck reported;
  } cases[] = {
      {"fast 200: once", {ok(200, 150)}, 1, ok(200, 150)},
      {"503 always: four requests, the first kept",
       {ok(503, 10), ok(503, 11), ok(503, 12), ok(503, 13)},
       4,
       ok(503, 10)},
      {"slow then fast: the average of the retries",
       {ok(200, 2500), ok(200, 100), ok(200, 120), ok(200, 140)},
       4,
       ok(200, 120)},
      // The first retry is accepted because the held answer was slow; it is held from then on,
      // and as it was fast, later 503s are not accepted.
      {"slow 503 then fast 503s", {ok(503, 2500), ok(503, 10), ok(503, 20), ok(503, 30)}, 4, ok(503, 10)},
      {"500 then one 200: the 200 with its own time",
       {ok(500, 5), ok(500, 6), ok(200, 70), ok(500, 8)},
       4,
       ok(200, 70)},
      {"unreachable: once, -1", {failed}, 1, failed},
      // A failed retry is never accepted: the answered one stays, with its own time only.
      {"503, 200, no answer, 503: the 200", {ok(503, 5), ok(200, 40), failed, ok(503, 7)}, 4, ok(200, 40)},
      {"slow 200 then no answers: the slow 200", {ok(200, 2500), failed, failed, failed}, 4, ok(200, 2500)},
      {"503 then no answers: the 503", {ok(503, 9), failed, failed, failed}, 4, ok(503, 9)},
      {"slow 200, no answer, two fast 200s: their average",
       {ok(200, 2500), failed, ok(200, 100), ok(200, 300)},
       4,
       ok(200, 200)},
      {"exactly 2000 ms is not slow", {ok(200, 2000)}, 1, ok(200, 2000)},
  };
  for (const auto& c : cases) {
    std::size_t n = 0;
    // at() throws when the rule asks for more results than scripted, and the count below catches a
    // rule that stops early.
    WebCheck got = ExamineUrl("u", [&](const std::string&) { return c.results.at(n++); });
    EXPECT_EQ(n, c.requests) << c.what;
    EXPECT_EQ(got, c.reported) << c.what;
  }
}

TEST(WebCheckPack, HeaderNamesTheHashesAndValuesHoldTheMetricsPerUrl) {
  testing::AgentIdentity identity;
  auto pack = MakeWebCheckPack({{120, 200, 1, "http://a/"}, {-1, 0, 0, "http://b/"}}, 1234);
  EXPECT_EQ(pack->ver, 1);
  EXPECT_EQ(pack->Time, 1234);
  EXPECT_EQ(pack->Pcode, testing::kPcode);
  EXPECT_EQ(pack->Oid, testing::kOid);
  EXPECT_FALSE(pack->isProjectwide);
  EXPECT_EQ(pack->meta->Size(), 0);
  EXPECT_EQ(pack->header->Size(), 5);  // two URLs and three metric names
  for (const char* text : {"http://a/", "http://b/", kMetricOnline, kMetricResponseTime, kMetricStatusCode}) {
    // header turns a hash back into its text, so the values need carry just hashes as keys.
    auto v = pack->header->GetRaw(HashStr(text));
    ASSERT_TRUE(v) << text;
    EXPECT_EQ(v->ToString(), text);
  }
  auto metric = [&](const char* url, const char* name) {
    auto m = std::dynamic_pointer_cast<IntMapValue>(pack->values->GetRaw(HashStr(url)));
    EXPECT_TRUE(m) << url;
    auto f = m ? std::dynamic_pointer_cast<FloatValue>(m->GetRaw(HashStr(name))) : nullptr;
    EXPECT_TRUE(f) << url << " " << name;
    // EXPECT leaves the lambda running after a failure, and ASSERT cannot be used in a function
    // that returns a value, so a missing metric comes back as -999, which matches none of the
    // numbers below.
    return f ? f->Val : -999.0f;
  };
  EXPECT_EQ(metric("http://a/", kMetricOnline), 1.0f);
  EXPECT_EQ(metric("http://a/", kMetricResponseTime), 120.0f);
  EXPECT_EQ(metric("http://a/", kMetricStatusCode), 200.0f);
  EXPECT_EQ(metric("http://b/", kMetricOnline), 0.0f);
  EXPECT_EQ(metric("http://b/", kMetricResponseTime), -1.0f);
  EXPECT_EQ(metric("http://b/", kMetricStatusCode), 0.0f);
}

// ---- against a local server ----

TEST(WebCheckHttp, FastAnswerIsRequestedOnceWithTheUserAgent) {
  TinyHttpServer server([](int) { return TinyHttpServer::Reply{0ms, TinyHttpServer::Status(200)}; });
  WebCheck got = ExamineUrl(server.Url(), RequestUrl);
  EXPECT_EQ(got.Online, 1);
  EXPECT_EQ(got.StatusCode, 200);
  EXPECT_GE(got.ResponseTime, 0);
  EXPECT_LT(got.ResponseTime, 2000);
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].starts_with("GET /health HTTP/1.1\r\n")) << requests[0];
  EXPECT_NE(requests[0].find(std::string("User-Agent: ") + kWebCheckUserAgent + "\r\n"), std::string::npos)
      << requests[0];
}

TEST(WebCheckHttp, ResponseTimeIsTheTimeToTheHeaders) {
  TinyHttpServer server([](int) { return TinyHttpServer::Reply{300ms, TinyHttpServer::Status(204)}; });
  WebCheck got = RequestUrl(server.Url());
  EXPECT_EQ(got.StatusCode, 204);
  // The server starts its delay after reading the request, so the 300 ms lie wholly inside the
  // measured time.
  EXPECT_GE(got.ResponseTime, 300);
  EXPECT_LT(got.ResponseTime, 2000);
}

TEST(WebCheckHttp, ServiceUnavailableIsAskedFourTimesAndTheFirstKept) {
  TinyHttpServer server([](int) { return TinyHttpServer::Reply{0ms, TinyHttpServer::Status(503)}; });
  WebCheck got = ExamineUrl(server.Url(), RequestUrl);
  EXPECT_EQ(got.Online, 1);
  EXPECT_EQ(got.StatusCode, 503);
  EXPECT_EQ(server.Requests().size(), 4u);
}

// A flaky site: 503, then 200, then a dropped connection, then 503 again. It answered, so
// it is online with the 200 and that answer's time, not offline with a positive time.
TEST(WebCheckHttp, FlakySiteIsReportedWithItsAnsweredRetry) {
  // The script's number is the request's number because the server closes the connection after
  // every reply, so each retry dials anew.
  TinyHttpServer server([](int i) {
    switch (i) {
      case 0:
      case 3:
        return TinyHttpServer::Reply{0ms, TinyHttpServer::Status(503)};
      case 1:
        return TinyHttpServer::Reply{50ms, TinyHttpServer::Status(200)};
      default:
        return TinyHttpServer::Reply{0ms, ""};  // closed without a word
    }
  });
  WebCheck got = ExamineUrl(server.Url(), RequestUrl);
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(got.Online, 1);
  EXPECT_EQ(got.StatusCode, 200);
  // Only request 1 is accepted, so the average is its own time and includes the script's 50 ms.
  EXPECT_GE(got.ResponseTime, 50);
  EXPECT_LT(got.ResponseTime, 2000);
}

TEST(WebCheckHttp, RedirectIsReportedAndNotFollowed) {
  TinyHttpServer server([](int) {
    return TinyHttpServer::Reply{0ms, TinyHttpServer::Status(302, "Location: /elsewhere\r\n")};
  });
  WebCheck got = ExamineUrl(server.Url(), RequestUrl);
  EXPECT_EQ(got.StatusCode, 302);
  EXPECT_EQ(got.Online, 1);
  // One request proves two things: the Location is not fetched, and 302 does not set off the
  // retries that 503 does.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(WebCheckHttp, OversizedHeadersFailTheRequest) {
  std::string big = "X-Filler: " + std::string(70 * 1024, 'a') + "\r\n";
  // big is captured by reference and declared before server, so it outlives the server thread that
  // reads it. Its 70 KiB header fails the request, and the 200 in the status line is given up with
  // it.
  TinyHttpServer server([&](int) { return TinyHttpServer::Reply{0ms, TinyHttpServer::Status(200, big)}; });
  WebCheck got = RequestUrl(server.Url());
  EXPECT_EQ(got, (WebCheck{-1, 0, 0, server.Url()}));
}

TEST(WebCheckHttp, UnreachableIsReportedOnceWithoutRetries) {
  // The temporary listener dies at the end of this statement and frees the port, leaving a number
  // where a dial is refused.
  int closed = std::move(*platform::ListenTcp("127.0.0.1", 0))->Port();
  const std::string url = "http://127.0.0.1:" + std::to_string(closed) + "/";
  int requests = 0;
  WebCheck got = ExamineUrl(url, [&](const std::string& u) {
    ++requests;
    return RequestUrl(u);
  });
  EXPECT_EQ(requests, 1);
  EXPECT_EQ(got, (WebCheck{-1, 0, 0, url}));
}

TEST(WebCheckPass, ListInTheHomeGivesOnePackAndNoListGivesNothing) {
  ostrel::testing::TempDir home;
  std::vector<std::unique_ptr<Pack>> sent;
  WebCheckEnv env;
  env.home = [&] { return home.path().string(); };
  env.request = [](const std::string& url) { return WebCheck{5, 200, 1, url}; };
  env.send = [&](std::unique_ptr<Pack> p) { sent.push_back(std::move(p)); };
  env.now = [] { return std::int64_t{77}; };
  RunWebCheckPass(env);
  EXPECT_TRUE(sent.empty());
  // The stream is a temporary, closed at the end of the statement, so the text is written out
  // before the pass opens the file. Each pass reads the list anew, which is why the same env can
  // go from no file to comments to two URLs.
  std::ofstream(home.path() / "webcheck.conf") << "# only comments\n\n";
  RunWebCheckPass(env);
  EXPECT_TRUE(sent.empty());
  std::ofstream(home.path() / "webcheck.conf") << "a.example\nhttps://b.example/x\n";
  RunWebCheckPass(env);
  ASSERT_EQ(sent.size(), 1u);
  auto& pack = dynamic_cast<SMExtension&>(*sent[0]);
  EXPECT_EQ(pack.values->Size(), 2);
  EXPECT_TRUE(pack.header->GetRaw(HashStr("http://a.example")));
  EXPECT_TRUE(pack.header->GetRaw(HashStr("https://b.example/x")));
}

// Without an HTTP client every URL would be reported down on every pass: nothing is sent,
// and the reason is logged once, at error level.
TEST(WebCheckPass, NoHttpClientSendsNothingAndSaysWhyOnce) {
  ostrel::testing::TempDir home;
  ostrel::testing::LogCapture log(false);
  std::ofstream(home.path() / "webcheck.conf") << "a.example\n";
  std::vector<std::unique_ptr<Pack>> sent;
  int requests = 0;
  bool available = false;
  WebCheckEnv env;
  env.home = [&] { return home.path().string(); };
  env.available = [&] {
    // A default Error means no error. available is captured by reference, so flipping it below
    // brings the client back for the next pass.
    return available ? Error() : Error("http client not available: libcurl.so.4: cannot open shared object file");
  };
  env.request = [&](const std::string& url) {
    ++requests;
    return WebCheck{5, 200, 1, url};
  };
  env.send = [&](std::unique_ptr<Pack> p) { sent.push_back(std::move(p)); };
  env.now = [] { return std::int64_t{77}; };
  for (int i = 0; i < 3; ++i) RunWebCheckPass(env);
  EXPECT_TRUE(sent.empty());
  // Availability is asked before any URL, so no result of -1 is made up for a site nobody tried.
  EXPECT_EQ(requests, 0);
  const std::string text = log.Text();
  const std::string line = "libcurl.so.4: cannot open shared object file";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << "logged more than once:\n" << text;
  EXPECT_NE(text.find("[Error]"), std::string::npos) << text;
  available = true;
  RunWebCheckPass(env);
  EXPECT_EQ(sent.size(), 1u);
}

}  // namespace
}  // namespace ostrel::check
