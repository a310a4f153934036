/*
 * Runs a callback on its own thread, once or repeatedly. Start launches the thread, which calls
 * process directly or through Loop, and Loop asks for the pause after each run. The destructor
 * requests a stop and joins, so it waits for a run in progress to finish.
 */
#include "util/singleton.h"

#include <utility>

#include "platform/stop_wait.h"
#include "platform/thread_name.h"

namespace ostrel {

Singleton::Singleton(std::string name, Runnable runnable, Interval interval, Sleeper sleeper)
    : name_(std::move(name)),
      runnable(std::move(runnable)),
      interval(std::move(interval)),
      sleeper_(std::move(sleeper)) {}

Singleton::~Singleton() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

bool Singleton::Start() {
  if (started.load()) return false;
  std::lock_guard lock(mutex);
  // Checked again under the mutex: two callers can both pass the first test, but only one may
  // launch. The flag is never cleared, so a finished one-time runner can't be started again.
  if (started.load()) return false;
  started.store(true);
  if (interval) {
    thread_ = std::jthread([this](std::stop_token stop) {
      platform::NameThisThread(name_);
      Loop(stop);
    });
  } else {
    thread_ = std::jthread([this] {
      platform::NameThisThread(name_);
      process();
    });
  }
  return true;
}

void Singleton::process() {
  try {
    if (runnable) runnable();
  } catch (...) {
    // The runner's work reports its own failures; a fault only ends this run.
  }
}

void Singleton::Loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    process();
    std::int32_t pause = 0;
    try {
      pause = interval();
    } catch (...) {
      pause = 0;
    }
    // An interval that throws or yields 0 gives 1000 ms, which keeps the loop from spinning; 250
    // stays 250.
    if (pause < 1) pause = 1000;
    Sleep(std::chrono::milliseconds(pause), stop);
  }
}

void Singleton::Sleep(std::chrono::milliseconds pause, std::stop_token stop) {
  if (sleeper_) {
    try {
      sleeper_(pause, stop);
    } catch (...) {
    }
    return;
  }
  std::unique_lock lock(sleep_mutex_);
  platform::WaitUnlessStopped(sleep_cv_, lock, stop, pause);
}

std::unique_ptr<Singleton> NewSingletonTimer(std::string name, Singleton::Runnable runnable,
                                             Singleton::Interval interval, Singleton::Sleeper sleeper) {
  return std::make_unique<Singleton>(std::move(name), std::move(runnable), std::move(interval),
                                     std::move(sleeper));
}

}  // namespace ostrel
