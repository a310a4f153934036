// GET /metrics over HTTP for Prometheus, served by cpp-httplib on a thread of its own.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace ostrel::collector {

class MetricsHttp {
 public:
  // Listens on "PORT" (127.0.0.1) or "HOST:PORT" (port 0 picks a free one) and answers
  // GET /metrics with body().
  static Result<std::unique_ptr<MetricsHttp>> Start(const std::string& address,
                                                    std::function<std::string()> body);
  ~MetricsHttp();
  MetricsHttp(const MetricsHttp&) = delete;
  MetricsHttp& operator=(const MetricsHttp&) = delete;

  int Port() const;
  const std::string& Host() const;

  struct Impl;  // made only by Start
  explicit MetricsHttp(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

// "PORT" or "HOST:PORT" ("[v6]:PORT" too) into host and port.
Result<std::pair<std::string, int>> ParseListenAddress(const std::string& address,
                                                       const std::string& default_host);

}  // namespace ostrel::collector
