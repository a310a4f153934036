// Remote write: the encoded WriteRequest, retries on 5xx and no answer, none on 4xx, the
// bounded queue dropping its oldest, the feed of changes; and a real Prometheus receiving
// the series with their labels and values.
#include "collector/remote_write.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <snappy.h>
#include <sys/wait.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bit>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "collector/metrics.h"
#include "collector/proto/remote_write.pb.h"
#include "util/temp_dir.h"

namespace ostrel::collector::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Undoes the two layers of a request body, snappy around protobuf. A failure is reported through
// EXPECT and the function still returns a request, possibly an empty one, so callers check sizes
// before they index.
prometheus::WriteRequest Decode(const std::string& body) {
  std::string raw;
  EXPECT_TRUE(snappy::Uncompress(body.data(), body.size(), &raw));
  prometheus::WriteRequest request;
  EXPECT_TRUE(request.ParseFromString(raw));
  return request;
}

// A loopback port nothing listens on (for now).
int FreePort() {
  // sin_port stays 0 from the initialisation, so bind lets the kernel choose a port and
  // getsockname tells which. The socket is closed before the return, which frees the port for
  // whoever binds it next. The result is 0 if either call fails.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

// Waits up to 5 s for a condition.
template <typename F>
bool Eventually(F f, std::chrono::milliseconds timeout = 5s) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // The condition is tried before the clock is looked at, so it runs at least once, then about
  // every 10 ms. It runs on the calling thread and may change captured variables, which some tests
  // use to keep the last answer.
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(RemoteWrite, EncodesSortedLabelsWithTheNameAndTheTimestamp) {
  // The labels are deliberately out of order and one has an empty value, so the encoder has to
  // sort them and drop the empty one.
  std::vector<Series> series = {
      {"ostrel_cpu_ratio", {{"oid", "7"}, {"agent", "web1"}, {"mode", "user"}, {"empty", ""}}, 0.125},
      {"ostrel_agent_up", {{"agent", "web1"}, {"oid", "7"}}, 1}};
  auto request = Decode(EncodeWriteRequest(series, 1'700'000'000'123));
  ASSERT_EQ(request.timeseries_size(), 2);
  const auto& ts = request.timeseries(0);
  std::vector<std::pair<std::string, std::string>> labels;
  for (const auto& l : ts.labels()) labels.emplace_back(l.name(), l.value());
  // The metric name travels as the label __name__. It sorts first here, because '_' comes before
  // the lower-case letters.
  EXPECT_EQ(labels, (Labels{{"__name__", "ostrel_cpu_ratio"}, {"agent", "web1"}, {"mode", "user"}, {"oid", "7"}}));
  ASSERT_EQ(ts.samples_size(), 1);
  EXPECT_EQ(ts.samples(0).value(), 0.125);
  // The one timestamp passed to the encoder is in milliseconds and is written unchanged.
  EXPECT_EQ(ts.samples(0).timestamp(), 1'700'000'000'123);
  EXPECT_EQ(request.timeseries(1).labels(0).value(), "ostrel_agent_up");
}

// An endpoint on loopback that answers with the statuses it is given (then 204), and can
// hold a request until released.
class FakeEndpoint {
 public:
  explicit FakeEndpoint(std::deque<int> statuses = {}) : statuses_(std::move(statuses)) {
    server_.Post("/api/v1/write", [this](const httplib::Request& req, httplib::Response& res) {
      // The request is recorded before the wait, so a test can see that it has arrived while it is
      // still held. The wait gives up the mutex, which lets the test call Requests() or Release()
      // in the meantime.
      std::unique_lock lock(mu_);
      requests_.push_back(req);
      cv_.notify_all();
      cv_.wait(lock, [&] { return !held_; });
      int status = 204;
      // One status is used up per request, in order, so {503, 500} answers 503, then 500, then 204
      // from there on.
      if (!statuses_.empty()) {
        status = statuses_.front();
        statuses_.pop_front();
      }
      res.status = status;
      if (status >= 400) res.set_content("scripted failure", "text/plain");
    });
    // Binding happens in the constructor, before the thread starts, so Url() has the real port as
    // soon as the object exists.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeEndpoint() {
    // A handler still held would keep the server thread from ending, and the join below would
    // hang, so the hold is lifted first.
    Release();
    server_.stop();
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v1/write"; }
  void Hold() {
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  bool WaitForRequests(std::size_t n) {
    std::unique_lock lock(mu_);
    // Waits for at least n requests, up to 5 s, and returns false if they do not come. Requests
    // that have already arrived count.
    return cv_.wait_for(lock, 5s, [&] { return requests_.size() >= n; });
  }
  // Returns a copy taken under the lock, since the server's threads may add to the list at any
  // moment.
  std::vector<httplib::Request> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  // Guards statuses_, requests_ and held_, which the server's handler threads and the test share.
  std::mutex mu_;
  // Serves two kinds of waiter, tests waiting for a request and handlers waiting for the release,
  // hence notify_all rather than notify_one.
  std::condition_variable cv_;
  std::deque<int> statuses_;
  std::vector<httplib::Request> requests_;
  bool held_ = false;
};

// Pauses of 10 to 40 ms let several retries fit well inside the 5 s that Eventually allows.
RemoteWriteOptions Quick(const std::string& url) {
  RemoteWriteOptions o;
  o.url = url;
  o.min_backoff = 10ms;
  o.max_backoff = 40ms;
  o.timeout = 2s;
  return o;
}

std::vector<Series> SomeSeries(int n) {
  std::vector<Series> out;
  // The oid is the running number, so every series is distinct and a test can tell from a request
  // which one it carries.
  for (int i = 0; i < n; ++i) out.push_back({"ostrel_agent_up", {{"oid", std::to_string(i)}}, 1});
  return out;
}

TEST(RemoteWrite, RetriesServerErrorsAndRefusalsAreNotRetried) {
  struct Case {
    std::deque<int> statuses;
    std::size_t requests;  // how many the endpoint sees
    std::uint64_t samples, failed, retries;
  };
  // Each case pushes three samples in one request. With {503, 500, 502} the endpoint sees three
  // failures and then a 204: 4 requests, 3 samples sent, 3 retries. 429 is retried although it is
  // a 4xx, whereas 400 and 404 end the request at once and count its three samples as failed.
  const Case cases[] = {
      {{}, 1, 3, 0, 0},
      {{503, 500, 502}, 4, 3, 0, 3},
      {{429}, 2, 3, 0, 1},
      {{400}, 1, 0, 3, 0},
      {{404}, 1, 0, 3, 0},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message by its first status.
    SCOPED_TRACE(c.statuses.empty() ? 204 : c.statuses.front());
    FakeEndpoint fake(c.statuses);
    auto endpoint = RemoteWriteEndpoint::Start(Quick(fake.Url()));
    ASSERT_TRUE(endpoint.Ok()) << endpoint.Err().Message();
    (*endpoint)->Push(SomeSeries(3), 1000);
    // samples and failed count series, not requests, so their sum reaches 3 once the request is
    // settled either way. retries counts attempts, which is why {429} gives 1 and not 3.
    ASSERT_TRUE(Eventually([&] {
      auto n = (*endpoint)->Read();
      return n.samples + n.failed == 3;
    }));
    auto n = (*endpoint)->Read();
    EXPECT_EQ(n.samples, c.samples);
    EXPECT_EQ(n.failed, c.failed);
    EXPECT_EQ(n.retries, c.retries);
    EXPECT_EQ(n.dropped, 0u);
    EXPECT_EQ(fake.Requests().size(), c.requests);
  }
}

TEST(RemoteWrite, SendsTheProtocolHeadersAndCredentials) {
  struct Case {
    std::string user, password, token, authorization;
  };
  // With neither a user nor a token there must be no Authorization header, which get_header_value
  // reports as an empty string. A token selects the Bearer scheme, a user with a password the
  // Basic one.
  const Case cases[] = {
      {"", "", "", ""},
      {"", "", "s3cret", "Bearer s3cret"},
      {"ostrel", "pa55", "", "Basic b3N0cmVsOnBhNTU="},
  };
  for (const Case& c : cases) {
    FakeEndpoint fake;
    auto options = Quick(fake.Url());
    options.user = c.user;
    options.password = c.password;
    options.bearer_token = c.token;
    auto endpoint = RemoteWriteEndpoint::Start(options);
    ASSERT_TRUE(endpoint.Ok());
    (*endpoint)->Push(SomeSeries(2), 1000);
    ASSERT_TRUE(fake.WaitForRequests(1));
    // Copied by value, because Requests() returns a temporary list and a reference into it would
    // dangle.
    const auto req = fake.Requests()[0];
    EXPECT_EQ(req.get_header_value("Content-Encoding"), "snappy");
    EXPECT_EQ(req.get_header_value("Content-Type"), "application/x-protobuf");
    EXPECT_EQ(req.get_header_value("X-Prometheus-Remote-Write-Version"), "0.1.0");
    EXPECT_EQ(req.get_header_value("Authorization"), c.authorization);
    EXPECT_EQ(Decode(req.body).timeseries_size(), 2);
  }
}

TEST(RemoteWrite, FullQueueDropsTheOldestAndCountsThem) {
  FakeEndpoint fake;
  fake.Hold();
  auto options = Quick(fake.Url());
  // Two waiting requests of one sample each, so every series takes a place in the queue by itself.
  options.queue_requests = 2;
  options.max_samples_per_request = 1;
  auto endpoint = RemoteWriteEndpoint::Start(options);
  ASSERT_TRUE(endpoint.Ok());
  std::vector<Series> series = SomeSeries(5);
  (*endpoint)->Push(std::span(series).first(1), 1000);
  ASSERT_TRUE(fake.WaitForRequests(1));  // the first is in flight, held by the endpoint
  (*endpoint)->Push(std::span(series).subspan(1), 1000);
  // Four series meet a queue of two: 1 and 2 go in, then 3 and 4 push them out, so two are dropped
  // and two are waiting. The request in flight counts neither as queued nor as dropped.
  auto n = (*endpoint)->Read();
  EXPECT_EQ(n.dropped, 2u);
  EXPECT_EQ(n.queue_length, 2u);
  fake.Release();
  // The one in flight plus the two still queued.
  ASSERT_TRUE(Eventually([&] { return (*endpoint)->Read().samples == 3; }));
  // The newest two came after the one in flight: oids 0, 3, 4.
  std::vector<std::string> oids;
  // labels(0) is __name__, which sorts first, so the oid is labels(1).
  for (const auto& req : fake.Requests()) oids.push_back(Decode(req.body).timeseries(0).labels(1).value());
  EXPECT_EQ(oids, (std::vector<std::string>{"0", "3", "4"}));
}

TEST(RemoteWrite, NoAnswerIsRetriedUntilTheEnd) {
  // A port nothing listens on: connections are refused.
  const int port = FreePort();
  auto endpoint = RemoteWriteEndpoint::Start(Quick("http://127.0.0.1:" + std::to_string(port) + "/api/v1/write"));
  ASSERT_TRUE(endpoint.Ok());
  (*endpoint)->Push(SomeSeries(4), 1000);
  // A refused connection counts as a retry just like a 5xx answer.
  ASSERT_TRUE(Eventually([&] { return (*endpoint)->Read().retries >= 3; }));
  auto n = (*endpoint)->Read();
  // The samples are neither sent nor given up: without an answer the request stays pending. The
  // endpoint is then destroyed in the middle of its retries and must still stop.
  EXPECT_EQ(n.samples, 0u);
  EXPECT_EQ(n.failed, 0u);
}

TEST(RemoteWrite, RejectsUrlsItCannotSendTo) {
  // In order: empty, no scheme, a scheme other than HTTP, and two without a host. Start has to
  // refuse them before anything is sent.
  for (const char* bad : {"", "127.0.0.1:9090/api/v1/write", "ftp://host/x", "http://", "http:///path"})
    EXPECT_FALSE(RemoteWriteEndpoint::Start(Quick(bad)).Ok()) << bad;
}

TEST(RemoteWrite, FeedSendsChangesResendsStillSeriesAndEndsGoneOnes) {
  std::vector<Series> current = {{"a", {{"oid", "1"}}, 1}, {"b", {{"oid", "1"}}, 2}};
  std::int64_t now = 1'000'000;
  // No endpoints are needed, since PushChanges returns how many series were due. Both lambdas read
  // locals of the test, so changing `current` or `now` is all it takes to set up the next step.
  // The last argument is the time after which an unchanged series is sent again.
  RemoteWrite feed({}, [&] { return current; }, [&] { return now; }, 60s);
  // At the first call nothing has been sent before, so both series are due.
  EXPECT_EQ(feed.PushChanges(), 2u);
  now += 5000;
  EXPECT_EQ(feed.PushChanges(), 0u);
  current[1].value = 3;
  now += 5000;
  // Just "b" is due, because its value went from 2 to 3; "a" was sent 10 s ago and has not
  // changed.
  EXPECT_EQ(feed.PushChanges(), 1u);
  now += 55'000;  // "a" was last sent 65 s ago, "b" 55 s ago
  EXPECT_EQ(feed.PushChanges(), 1u);
  current.pop_back();
  now += 5000;
  EXPECT_EQ(feed.PushChanges(), 1u);  // the stale marker of "b"
  // The end of a series is sent once, and after that the feed has forgotten it.
  EXPECT_EQ(feed.PushChanges(), 0u);
}

TEST(RemoteWrite, OwnMetricsNameEveryEndpoint) {
  // A 400 is not retried, so the two samples count as failed straight away.
  FakeEndpoint fake({400});
  std::vector<std::unique_ptr<RemoteWriteEndpoint>> endpoints;
  endpoints.push_back(std::move(*RemoteWriteEndpoint::Start(Quick(fake.Url()))));
  // The clock may stand still, because a single push is all this test needs.
  RemoteWrite feed(std::move(endpoints), [] { return SomeSeries(2); }, [] { return std::int64_t{5000}; });
  feed.PushChanges();
  ASSERT_TRUE(fake.WaitForRequests(1));
  std::string text;
  // The endpoint has recorded the request before it answers, and the counter moves after the
  // answer, so the text is polled.
  ASSERT_TRUE(Eventually([&] {
    // A new writer for each attempt, so that the text holds one reading and not several in a row.
    ExpositionWriter w;
    feed.WriteMetrics(w);
    text = w.Text();
    return text.find("ostrel_collector_remote_write_failed_total{url=\"" + fake.Url() + "\"} 2\n") !=
           std::string::npos;
  })) << text;
  for (const char* family : {"samples_total", "dropped_total", "queue_length", "retries_total"})
    EXPECT_NE(text.find(std::string("# TYPE ostrel_collector_remote_write_") + family), std::string::npos);
}

// A real Prometheus with its remote-write receiver, on a free loopback port with its own
// storage; stopped when the test ends.
class Prometheus {
 public:
  static constexpr const char* kBinary = "/usr/bin/prometheus";

  explicit Prometheus(const ostrel::testing::TempDir& dir) {
    port_ = FreePort();
    // The stream is a temporary and is closed at the end of the statement, so the configuration is
    // complete before the process starts.
    std::ofstream(dir.File("prometheus.yml")) << "global:\n  scrape_interval: 1m\n";
    std::string config = "--config.file=" + dir.File("prometheus.yml");
    std::string storage = "--storage.tsdb.path=" + dir.File("data");
    std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(port_);
    std::string log = dir.File("prometheus.log");
    pid_ = fork();
    // The child sends both outputs to one log, the second one appending so as not to cut off the
    // first, and then becomes the server. If execl fails, _exit keeps the child from running on as
    // a second test process.
    if (pid_ == 0) {
      std::freopen(log.c_str(), "w", stdout);
      std::freopen(log.c_str(), "a", stderr);
      // Without the receiver switch Prometheus does not accept writes on /api/v1/write.
      execl(kBinary, kBinary, config.c_str(), storage.c_str(), listen.c_str(), "--web.enable-remote-write-receiver",
            static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Prometheus() {
    kill(pid_, SIGTERM);
    // Waits for the process to end, so it no longer uses its storage directory when the caller's
    // TempDir is destroyed.
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }
  bool WaitReady() {
    httplib::Client client("127.0.0.1", port_);
    return Eventually(
        [&] {
          // Until the server listens, the connection fails and the result is empty, which counts
          // as not ready yet.
          auto res = client.Get("/-/ready");
          return res && res->status == 200;
        },
        15s);
  }
  // An instant query's result vector.
  json Query(const std::string& expr) {
    httplib::Client client("127.0.0.1", port_);
    auto res = client.Get("/api/v1/query", httplib::Params{{"query", expr}}, httplib::Headers{});
    // A failed query looks like one without results, so a caller that polls simply tries again.
    if (!res || res->status != 200) return json::array();
    return json::parse(res->body, nullptr, false).value("data", json::object()).value("result", json::array());
  }

 private:
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST(RemoteWrite, RealPrometheusReceivesTheSeriesWithTheirLabelsAndValues) {
  if (::access(Prometheus::kBinary, X_OK) != 0)
    GTEST_SKIP() << "prometheus is not installed (Debian package prometheus): remote write not checked "
                    "against a real receiver";
  ostrel::testing::TempDir dir;
  // Declared after `dir`, so the server is stopped before the directory object goes.
  Prometheus prometheus(dir);
  ASSERT_TRUE(prometheus.WaitReady()) << "prometheus did not become ready; see its log in " << dir.File("");

  auto metrics = std::make_shared<Metrics>(MetricsOptions{});
  // The handshake comes first, since it gives connection 1 the name and the oid that label the
  // series checked below.
  metrics->Observe({{"event", "handshake"}, {"conn", 1}, {"oid", 77}, {"oname", "web-1"}});
  json cpu = {{"User", 12.5}, {"System", 2.5}, {"Idle", 85.0}};
  metrics->Observe({{"event", "pack"},
                    {"conn", 1},
                    {"pack",
                     {{"type", "SMBasePack"},
                      {"fields", {{"Cpu", cpu}, {"Memory", {{"Total", 8589934592.0}, {"Used", 2147483648.0}}}}}}}});
  std::vector<std::unique_ptr<RemoteWriteEndpoint>> endpoints;
  auto endpoint = RemoteWriteEndpoint::Start(
      Quick("http://127.0.0.1:" + std::to_string(prometheus.port()) + "/api/v1/write"));
  ASSERT_TRUE(endpoint.Ok());
  endpoints.push_back(std::move(*endpoint));
  // The clock is the real one here: an instant query looks back a few minutes from the present, so
  // samples with an invented time would not be found.
  RemoteWrite feed(std::move(endpoints), [metrics] { return metrics->Samples(); }, [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  });
  // The cpu modes alone give three series, to which memory and the state of the agent are added.
  ASSERT_GT(feed.PushChanges(), 5u);

  json memory;
  // PushChanges does not tell when the data has arrived, so the query is repeated until the series
  // shows up, for up to 10 s.
  ASSERT_TRUE(Eventually(
      [&] {
        memory = prometheus.Query("ostrel_memory_total_bytes");
        return memory.size() == 1;
      },
      10s))
      << memory.dump();
  // The whole label set is compared, so a label added on the way, by the sender or the receiver,
  // would fail the test.
  EXPECT_EQ(memory[0]["metric"], (json{{"__name__", "ostrel_memory_total_bytes"}, {"agent", "web-1"}, {"oid", "77"}}));
  // Prometheus returns a sample as a pair of the time and the value, the value being a string,
  // hence the index 1 and the quotes.
  EXPECT_EQ(memory[0]["value"][1], "8589934592");

  json user = prometheus.Query("ostrel_cpu_ratio{agent=\"web-1\",mode=\"user\"}");
  ASSERT_EQ(user.size(), 1u) << user.dump();
  // User was observed as 12.5 percent and is exported as a ratio, 12.5 / 100 = 0.125.
  EXPECT_EQ(user[0]["value"][1], "0.125");
  EXPECT_EQ(prometheus.Query("ostrel_agent_up{oid=\"77\"}")[0]["value"][1], "1");

  ExpositionWriter own;
  feed.WriteMetrics(own);
  // The counter is written even while it is 0, so an endpoint without failures is still listed by
  // its URL.
  EXPECT_NE(own.Text().find("ostrel_collector_remote_write_failed_total{url=\"http://127.0.0.1:" +
                            std::to_string(prometheus.port()) + "/api/v1/write\"} 0\n"),
            std::string::npos)
      << own.Text();
}

}  // namespace
}  // namespace ostrel::collector::testing
