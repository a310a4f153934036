// Pushing the agents' series to Prometheus-compatible storage with the remote-write
// protocol 1.0: snappy-compressed protobuf WriteRequests POSTed to each endpoint.
// Every endpoint has a thread of its own and a bounded queue of encoded requests: while
// an endpoint is down the oldest requests are dropped (and counted), so memory stays
// bounded whatever the fleet sends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "collector/exposition.h"
#include "util/blocking_queue.h"
#include "util/result.h"

namespace ostrel::collector {

struct RemoteWriteOptions {
  std::string url;  // http:// or https://, with the path (e.g. /api/v1/write)
  // Basic authentication when user is set; a bearer token otherwise when token is set.
  std::string user, password;
  std::string bearer_token;
  std::size_t queue_requests = 256;         // requests held while the endpoint is slow or down
  std::size_t max_samples_per_request = 2000;
  std::chrono::milliseconds min_backoff{200};
  std::chrono::milliseconds max_backoff{10000};
  std::chrono::milliseconds timeout{10000};  // connect, send and receive, each
  // Called (from the endpoint's thread) when sending starts failing and when it recovers.
  std::function<void(const std::string& url, const std::string& what)> on_state;
};

// The samples of one WriteRequest, snappy-compressed; every sample gets the timestamp.
// Labels are sorted by name with "__name__" first; empty label values are left out (the
// storage treats them as absent anyway).
std::string EncodeWriteRequest(std::span<const Series> series, std::int64_t timestamp_ms);

// The value Prometheus reads as "this series has ended".
double StaleMarker();

class RemoteWriteEndpoint {
  struct Made {};  // only Start makes one

 public:
  RemoteWriteEndpoint(Made, RemoteWriteOptions options);
  // Checks the URL and starts the sending thread.
  static Result<std::unique_ptr<RemoteWriteEndpoint>> Start(RemoteWriteOptions options);
  ~RemoteWriteEndpoint();
  RemoteWriteEndpoint(const RemoteWriteEndpoint&) = delete;
  RemoteWriteEndpoint& operator=(const RemoteWriteEndpoint&) = delete;

  // Encodes the samples into requests and queues them; a full queue drops its oldest.
  void Push(std::span<const Series> series, std::int64_t timestamp_ms);

  struct Counts {
    std::uint64_t samples = 0;  // accepted by the endpoint
    std::uint64_t failed = 0;   // refused for good (4xx)
    std::uint64_t dropped = 0;  // pushed out of a full queue, or still queued at the end
    std::uint64_t retries = 0;  // requests sent again after a 5xx or no answer
    std::size_t queue_length = 0;
  };
  Counts Read() const;
  const std::string& Url() const { return options_.url; }

 private:
  struct Request {
    std::string body;
    std::size_t samples = 0;
  };
  void Run(std::stop_token token);

  RemoteWriteOptions options_;
  std::string base_, path_;  // "scheme://host:port" and the path
  BlockingQueue<Request> queue_;
  std::atomic<std::uint64_t> samples_{0}, failed_{0}, dropped_{0}, retries_{0};
  std::jthread thread_;
};

// Feeds the endpoints with the collector's samples: every period the samples that changed,
// and every resend period each sample again, so that queries that look a few minutes back
// keep finding a series that holds still; a series that disappears gets a stale marker.
class RemoteWrite {
 public:
  RemoteWrite(std::vector<std::unique_ptr<RemoteWriteEndpoint>> endpoints,
              std::function<std::vector<Series>()> source, std::function<std::int64_t()> now_ms,
              std::chrono::milliseconds resend = std::chrono::minutes(1));
  ~RemoteWrite();

  // One round: what changed goes to every endpoint. Gives the number of samples pushed.
  std::size_t PushChanges();
  // Runs PushChanges every period on a thread of its own until destroyed.
  void StartLoop(std::chrono::milliseconds period);

  // The collector's own families: samples sent, failed, dropped, retried; queue length.
  void WriteMetrics(ExpositionWriter& w) const;

 private:
  struct Last {
    Series series;
    std::int64_t sent_ms = 0;
    std::uint64_t round = 0;  // the last round that saw the series
  };
  std::vector<std::unique_ptr<RemoteWriteEndpoint>> endpoints_;
  std::function<std::vector<Series>()> source_;
  std::function<std::int64_t()> now_ms_;
  std::chrono::milliseconds resend_;
  std::mutex mu_;
  std::unordered_map<std::string, Last> last_;  // by name and labels
  std::uint64_t round_ = 0;
  std::jthread loop_;
};

}  // namespace ostrel::collector
