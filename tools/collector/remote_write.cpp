/*
 * Turns rounds of series samples into compressed write requests and delivers them in the
 * background. PushChanges compares the source's series with those last sent and hands new,
 * changed, overdue and vanished ones to every endpoint. Push encodes them on the caller's thread
 * and queues them; Run, on the endpoint's own thread, posts one request at a time and retries it
 * until it is settled. The two threads meet in the queue and the atomic counters, so a slow
 * endpoint loses old requests instead of holding up a round.
 */
#include "collector/remote_write.h"

#include <httplib.h>
#include <snappy.h>

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstring>

#include "collector/proto/remote_write.pb.h"

namespace ostrel::collector {
namespace {

// Requests are retried on these: the endpoint may take them later. 429 asks the sender to
// slow down, which the back-off does.
bool Retryable(int status) { return status >= 500 || status == 429; }

// The separator bytes keep names and values apart: up with job="a" becomes up, \0, job, \x01, a.
// Labels go in as given, so the source must keep their order between rounds, or one series would
// look like two.
std::string SeriesKey(const Series& s) {
  std::string key = s.name;
  for (const auto& [name, value] : s.labels) key.append(1, '\0').append(name).append(1, '\x01').append(value);
  return key;
}

// Bits are compared because a NaN is not == to itself and would count as changed in every round.
// In return, 0.0 and -0.0 differ.
bool SameValue(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

}  // namespace

// One particular NaN, told from other NaNs only by its bits, hence built from them.
double StaleMarker() { return std::bit_cast<double>(std::uint64_t{0x7ff0000000000002}); }

std::string EncodeWriteRequest(std::span<const Series> series, std::int64_t timestamp_ms) {
  prometheus::WriteRequest request;
  Labels labels;
  for (const Series& s : series) {
    prometheus::TimeSeries* ts = request.add_timeseries();
    labels.clear();
    labels.emplace_back("__name__", s.name);
    for (const auto& label : s.labels)
      if (!label.second.empty()) labels.push_back(label);
    // The protocol wants labels in name order.
    std::stable_sort(labels.begin(), labels.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [name, value] : labels) {
      prometheus::Label* l = ts->add_labels();
      l->set_name(name);
      l->set_value(value);
    }
    prometheus::Sample* sample = ts->add_samples();
    sample->set_value(s.value);
    sample->set_timestamp(timestamp_ms);
  }
  std::string raw = request.SerializeAsString();
  std::string compressed;
  snappy::Compress(raw.data(), raw.size(), &compressed);
  return compressed;
}

// At least one place: with a capacity of 0, Push would wait forever for room.
RemoteWriteEndpoint::RemoteWriteEndpoint(Made, RemoteWriteOptions options)
    : options_(std::move(options)), queue_(std::max<std::size_t>(options_.queue_requests, 1)) {}

Result<std::unique_ptr<RemoteWriteEndpoint>> RemoteWriteEndpoint::Start(RemoteWriteOptions options) {
  const std::string url = options.url;
  auto scheme_end = url.find("://");
  std::string scheme = scheme_end == std::string::npos ? "" : url.substr(0, scheme_end);
  if (scheme != "http" && scheme != "https")
    return Error("remote write " + url + ": the URL must start with http:// or https://");
  // With scheme http, host h:9090 and path /api/v1/write the search starts at 7 and finds the path
  // at 13. Without a path it gives npos, and the base is the whole URL.
  auto path_start = url.find('/', scheme_end + 3);
  std::string base = url.substr(0, path_start);
  if (base.size() <= scheme_end + 3)
    return Error("remote write " + url + ": the URL names no host (http://HOST:PORT/PATH)");
  // Push steps by this number; a step of 0 would never end its loop.
  if (options.max_samples_per_request == 0) options.max_samples_per_request = 1;
  auto endpoint = std::make_unique<RemoteWriteEndpoint>(Made{}, std::move(options));
  endpoint->base_ = std::move(base);
  endpoint->path_ = path_start == std::string::npos ? "/" : url.substr(path_start);
  // Started last, since Run reads base_ and path_ without a lock. The raw pointer holds because
  // the destructor joins the thread.
  endpoint->thread_ = std::jthread([raw = endpoint.get()](std::stop_token token) { raw->Run(token); });
  return endpoint;
}

RemoteWriteEndpoint::~RemoteWriteEndpoint() {
  // A stop cuts a back-off short, but a post under way first runs to its answer or timeout, so the
  // join can take that long.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  while (auto left = queue_.TryTake()) dropped_ += left->samples;
}

void RemoteWriteEndpoint::Push(std::span<const Series> series, std::int64_t timestamp_ms) {
  // 4500 samples with a limit of 2000 become requests of 2000, 2000 and 500.
  for (std::size_t at = 0; at < series.size(); at += options_.max_samples_per_request) {
    auto part = series.subspan(at, std::min(options_.max_samples_per_request, series.size() - at));
    Request request{EncodeWriteRequest(part, timestamp_ms), part.size()};
    // The only producer: once the oldest have made room, the put finds room.
    while (queue_.Size() >= queue_.Capacity()) {
      // The sending thread may have taken the last request meanwhile; then nothing is counted and
      // the size is checked again.
      if (auto oldest = queue_.TryTake()) dropped_ += oldest->samples;
    }
    queue_.Put(std::move(request));
  }
}

// Each counter is loaded on its own, so together they are not one instant's picture. A request
// being sent or awaiting its retry is not in the queue length.
RemoteWriteEndpoint::Counts RemoteWriteEndpoint::Read() const {
  return {samples_.load(), failed_.load(), dropped_.load(), retries_.load(), queue_.Size()};
}

void RemoteWriteEndpoint::Run(std::stop_token token) {
  // One client for the thread: the connection is kept between requests.
  httplib::Client client(base_);
  client.set_keep_alive(true);
  client.set_connection_timeout(options_.timeout);
  client.set_read_timeout(options_.timeout);
  client.set_write_timeout(options_.timeout);
  if (!options_.user.empty()) {
    client.set_basic_auth(options_.user, options_.password);
  } else if (!options_.bearer_token.empty()) {
    client.set_bearer_token_auth(options_.bearer_token);
  }
  const httplib::Headers headers = {{"Content-Encoding", "snappy"},
                                    {"X-Prometheus-Remote-Write-Version", "0.1.0"},
                                    {"User-Agent", "ostrel-collector"}};
  std::mutex mu;
  std::condition_variable_any cv;
  bool failing = false;

  // Sends one request until the endpoint takes it, refuses it for good, or the collector stops.
  auto send = [&](const Request& request) {
    // Each request starts from the shortest wait; the defaults give 200, 400, 800, 1600, 3200,
    // 6400, then 10000 ms.
    std::chrono::milliseconds backoff = options_.min_backoff;
    while (true) {
      auto result = client.Post(path_, headers, request.body, "application/x-protobuf");
      std::string why;
      if (!result) {
        why = "no answer: " + httplib::to_string(result.error());
      } else if (result->status >= 200 && result->status < 300) {
        samples_ += request.samples;
        if (failing && options_.on_state) options_.on_state(options_.url, "sending again");
        failing = false;
        return;
      } else {
        why = "HTTP " + std::to_string(result->status) + " " + result->body.substr(0, 200);
        // Repeating a refused request would only hold up those queued behind it.
        if (!Retryable(result->status)) {
          failed_ += request.samples;
          if (options_.on_state)
            options_.on_state(options_.url, "refused " + std::to_string(request.samples) + " samples: " + why);
          return;
        }
      }
      if (!failing && options_.on_state) options_.on_state(options_.url, "retrying: " + why);
      failing = true;
      std::unique_lock lock(mu);
      // The predicate is always false, so a spurious wake-up does not shorten the wait; a stop
      // does.
      cv.wait_for(lock, token, backoff, [] { return false; });
      if (token.stop_requested()) {
        dropped_ += request.samples;  // the collector is stopping
        return;
      }
      ++retries_;
      backoff = std::min(backoff * 2, options_.max_backoff);
    }
  };

  while (!token.stop_requested()) {
    auto request = queue_.TakeFor(std::chrono::milliseconds(200));
    if (request) send(*request);
  }
}

RemoteWrite::RemoteWrite(std::vector<std::unique_ptr<RemoteWriteEndpoint>> endpoints,
                         std::function<std::vector<Series>()> source, std::function<std::int64_t()> now_ms,
                         std::chrono::milliseconds resend)
    : endpoints_(std::move(endpoints)), source_(std::move(source)), now_ms_(std::move(now_ms)), resend_(resend) {}

RemoteWrite::~RemoteWrite() {
  // Assigning an empty jthread stops and joins the loop, which may still be pushing into the
  // endpoints destroyed next.
  loop_ = std::jthread();
  endpoints_.clear();
}

std::size_t RemoteWrite::PushChanges() {
  std::vector<Series> now_series = source_();
  const std::int64_t now = now_ms_();
  // Guards last_ and round_, and makes this the single producer that Push relies on.
  std::lock_guard lock(mu_);
  // Updated in place: a thousand agents have some 80,000 series, looked at every round.
  ++round_;
  std::vector<Series> out;
  for (Series& s : now_series) {
    auto [it, added] = last_.try_emplace(SeriesKey(s));
    Last& last = it->second;
    // Marked before the test below, or an unchanged series would look vanished in the sweep.
    last.round = round_;
    // With a resend of 60000 ms, a steady value sent at 1000 is skipped at 31000 and sent again at
    // 61000.
    if (!added && SameValue(last.series.value, s.value) && now - last.sent_ms < resend_.count()) continue;
    out.push_back(s);
    last.series = std::move(s);
    last.sent_ms = now;
  }
  for (auto it = last_.begin(); it != last_.end();) {
    if (it->second.round == round_) {
      ++it;
      continue;
    }
    it->second.series.value = StaleMarker();
    out.push_back(std::move(it->second.series));
    // Erased, so the marker goes out once and a returning series counts as new.
    it = last_.erase(it);
  }
  if (!out.empty())
    for (auto& endpoint : endpoints_) endpoint->Push(out, now);
  return out.size();
}

void RemoteWrite::StartLoop(std::chrono::milliseconds period) {
  loop_ = std::jthread([this, period](std::stop_token token) {
    std::mutex mu;
    std::condition_variable_any cv;
    while (!token.stop_requested()) {
      try {
        PushChanges();
      } catch (...) {
        // A round that fails (out of memory) is skipped; the next one sends what changed.
      }
      std::unique_lock lock(mu);
      cv.wait_for(lock, token, period, [] { return false; });
    }
  });
}

void RemoteWrite::WriteMetrics(ExpositionWriter& w) const {
  for (const auto& endpoint : endpoints_) {
    const Labels l = {{"url", endpoint->Url()}};
    const auto c = endpoint->Read();
    w.Add("ostrel_collector_remote_write_samples_total", "counter", "Samples the remote-write endpoint accepted.",
          l, static_cast<double>(c.samples));
    w.Add("ostrel_collector_remote_write_failed_total", "counter",
          "Samples the remote-write endpoint refused (4xx); they are not sent again.", l,
          static_cast<double>(c.failed));
    w.Add("ostrel_collector_remote_write_dropped_total", "counter",
          "Samples dropped from a full remote-write queue, oldest first.", l, static_cast<double>(c.dropped));
    w.Add("ostrel_collector_remote_write_retries_total", "counter",
          "Remote-write requests sent again after a 5xx or no answer.", l, static_cast<double>(c.retries));
    w.Add("ostrel_collector_remote_write_queue_length", "gauge", "Remote-write requests waiting to be sent.", l,
          static_cast<double>(c.queue_length));
  }
}

}  // namespace ostrel::collector
