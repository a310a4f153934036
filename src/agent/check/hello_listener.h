// The hello listener: answers connections on `peer.port` with this agent's hello, so that
// agents checking each other learn who answered.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "config/config.h"
#include "platform/tcp.h"
#include "util/result.h"

namespace ostrel::check {

// Connections answered at once; one more is closed without an answer, so a flood of
// connections cannot grow the number of threads without limit.
inline constexpr int kMaxAnsweringTasks = 16;
// Pauses around each accepted connection: fewer than ten new connections a second.
inline constexpr std::chrono::milliseconds kBeforeAnswer{10};
inline constexpr std::chrono::milliseconds kAfterAnswer{100};
// The pause after a listening or accepting failure.
inline constexpr std::chrono::milliseconds kListenRetry{1000};
// The pause before the listening loop runs again after a fault.
inline constexpr std::chrono::seconds kAfterFault{60};

struct HelloListenerEnv {
  std::function<std::shared_ptr<const config::Config>()> config;
  std::function<Result<std::unique_ptr<platform::TcpListener>>(const std::string& host, int port)> listen;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Starts one answering task; throws (std::system_error) when no thread can be had.
  std::function<std::jthread(std::function<void()>)> start;
};

class HelloListener {
 public:
  explicit HelloListener(HelloListenerEnv env);
  HelloListener(const HelloListener&) = delete;
  HelloListener& operator=(const HelloListener&) = delete;
  // Waits for the answering tasks (each ends within `downcheck.timeout`).
  ~HelloListener();

  // The listening loop: listens on 0.0.0.0:`peer.port` while `downcheck.listen.enabled`,
  // retrying every second without a log line. Returns only once stop is requested (and
  // Stop() has closed the listener) or through a fault; either way the listening socket
  // is closed, so that the next Run can listen on the port again.
  void Run(std::stop_token stop);
  // Closes the current listener so that a Run with a stop request returns.
  void Stop();

  // The port listened on, 0 while not listening.
  int Port() const { return port_.load(); }
  // Connections being answered right now.
  int Answering() const { return answering_->load(); }

 private:
  bool Stopped();
  void RunLoop(std::stop_token stop);
  void CloseListener();
  void Answer(std::unique_ptr<platform::TcpConn> conn, std::chrono::milliseconds timeout);

  HelloListenerEnv env_;
  std::mutex listener_mutex_;
  std::unique_ptr<platform::TcpListener> listener_;
  bool stopped_ = false;
  std::atomic<int> port_{0};
  std::shared_ptr<std::atomic<int>> answering_ = std::make_shared<std::atomic<int>>(0);
  struct Task {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::list<Task> tasks_;  // the Run thread's own
};

// Starts the process's listener on a background task of its own (once): the listening
// loop, and after a fault 60 s of rest before it runs again.
void StartHello();

}  // namespace ostrel::check
