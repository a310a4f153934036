// The local socket through which `ostrel-collector request` reaches a running
// collector: a Unix-domain stream socket, mode 0600, that serves only the
// user who runs the collector. One JSON message per line in each direction.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "util/result.h"

namespace ostrel::collector {

// $XDG_RUNTIME_DIR/ostrel-collector.sock, or /tmp/ostrel-collector-<uid>.sock
// when that variable is unset.
std::string DefaultControlPath();

// Longest message line either side accepts.
inline constexpr std::size_t kMaxControlLine = 1 << 20;

class ControlListener {
 public:
  using Handler = std::function<nlohmann::json(const nlohmann::json&)>;

  // Creates the socket at `path` (a stale socket left by a collector that
  // ended is replaced; a live one, or a file that is not a socket, is an
  // error) and answers each client on a thread of its own, one client at a time.
  static Result<std::unique_ptr<ControlListener>> Start(const std::string& path, Handler handler);
  // Stops answering and removes the socket file.
  ~ControlListener();
  ControlListener(const ControlListener&) = delete;
  ControlListener& operator=(const ControlListener&) = delete;

  const std::string& Path() const { return path_; }

 private:
  struct Made {
    explicit Made() = default;
  };

 public:
  // Only Start makes one.
  ControlListener(Made, int fd, std::string path, Handler handler);

 private:
  void Serve(std::stop_token stop);
  void Answer(int client);

  int fd_;
  std::string path_;
  Handler handler_;
  std::jthread thread_;
};

// Sends one message and waits up to `timeout` for the answer.
Result<nlohmann::json> CallControl(const std::string& path, const nlohmann::json& message,
                                   std::chrono::milliseconds timeout);

}  // namespace ostrel::collector
