// A background runner started at most once: its work runs once, or for ever with a pause
// after every run whose length is asked anew each time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace ostrel {

class Singleton {
 public:
  using Runnable = std::function<void()>;
  // The pause after each run in milliseconds; below 1 means 1000.
  using Interval = std::function<std::int32_t()>;
  // Waits the pause; returns early when the runner is being destroyed.
  using Sleeper = std::function<void(std::chrono::milliseconds, std::stop_token)>;

  // `name` names the runner's thread.
  Singleton(std::string name, Runnable runnable, Interval interval, Sleeper sleeper = {});
  Singleton(const Singleton&) = delete;
  Singleton& operator=(const Singleton&) = delete;
  // Ends the task after its current run (a runner normally lives until the process ends).
  ~Singleton();

  // Starts the runner's task; true only for the call that started it.
  bool Start();

  // One run of the work; a fault of the work is dropped without a trace.
  void process();

 private:
  void Loop(std::stop_token stop);
  void Sleep(std::chrono::milliseconds pause, std::stop_token stop);

  std::mutex mutex;
  std::atomic<bool> started{false};
  const std::string name_;
  const Runnable runnable;
  const Interval interval;
  const Sleeper sleeper_;
  std::mutex sleep_mutex_;
  std::condition_variable_any sleep_cv_;
  std::jthread thread_;  // last: joined before the members it uses go away
};

// A new runner, not yet started. Without an interval the work runs once.
std::unique_ptr<Singleton> NewSingletonTimer(std::string name, Singleton::Runnable runnable,
                                             Singleton::Interval interval = {},
                                             Singleton::Sleeper sleeper = {});

}  // namespace ostrel
