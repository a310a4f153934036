/*
 * Binds a listening socket on the caller's thread, so a bad address or a taken port comes back as
 * an error from Start, and then leaves the bound server to a background thread. That thread
 * answers GET /metrics until the object is destroyed. The body function runs on the server's side
 * for each request, so it must be callable from other threads and outlive the Start call.
 */
#include "collector/metrics_http.h"

#include <httplib.h>

#include <charconv>
#include <thread>

namespace ostrel::collector {

Result<std::pair<std::string, int>> ParseListenAddress(const std::string& address,
                                                       const std::string& default_host) {
  std::string host = default_host;
  std::string port_text = address;
  // The last colon splits, so "[::1]:9100" gives "::1" and 9100, while ":9100" falls back to the
  // default host.
  if (auto colon = address.rfind(':'); colon != std::string::npos) {
    host = address.substr(0, colon);
    port_text = address.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty()) host = default_host;
  }
  int port = -1;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // from_chars stops at the first non-digit, so "90x" parses as 90 and only the end check rejects
  // it.
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port < 0 || port > 65535)
    return Error("metrics address " + address + ": the port must be a number 0..65535 (PORT or HOST:PORT)");
  return std::make_pair(host, port);
}

struct MetricsHttp::Impl {
  httplib::Server server;
  std::string host;
  int port = 0;
  std::jthread thread;
};

MetricsHttp::MetricsHttp(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MetricsHttp::~MetricsHttp() {
  // stop() makes listen_after_bind return; without it the join would wait forever.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int MetricsHttp::Port() const { return impl_->port; }
const std::string& MetricsHttp::Host() const { return impl_->host; }

Result<std::unique_ptr<MetricsHttp>> MetricsHttp::Start(const std::string& address,
                                                        std::function<std::string()> body) {
  auto where = ParseListenAddress(address, "127.0.0.1");
  if (!where) return where.Err();
  auto impl = std::make_unique<Impl>();
  impl->host = where->first;
  impl->server.Get("/metrics", [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
    res.set_content(body(), "text/plain; version=0.0.4; charset=utf-8");
  });
  if (where->second == 0) {
    impl->port = impl->server.bind_to_any_port(impl->host);
  } else if (impl->server.bind_to_port(impl->host, where->second)) {
    impl->port = where->second;
  } else {
    impl->port = -1;
  }
  if (impl->port <= 0)
    return Error("metrics: cannot listen on " + address +
                 " (address in use or not this host's); choose another --metrics");
  // The Impl stays at its heap address when the unique_ptr moves, so the thread may keep this
  // pointer.
  Impl* raw = impl.get();
  impl->thread = std::jthread([raw] {
    try {
      raw->server.listen_after_bind();
    } catch (...) {
      // The scrape endpoint ends; the collector goes on.
    }
  });
  return std::make_unique<MetricsHttp>(std::move(impl));
}

}  // namespace ostrel::collector
