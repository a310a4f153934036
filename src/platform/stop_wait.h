// A pause that a stop request ends early: the wait every background loop sleeps in.
//
// Linux waits with the stop token's own callback, which wakes the wait at once. The
// Windows build's C++ library (mingw-w64, GCC 12) has no futex: there a stop callback
// whose stop was requested by another thread makes the waiting thread block, when it
// drops the callback, on a semaphore whose wake-up can be lost (its notify does not take
// the mutex the waiter checks under), and that thread then never returns. Windows
// therefore keeps one StopSignal per stop state: its callback is registered once, is
// never dropped by a waiter, and on a stop sets a Win32 event and notifies the waiting
// condition variables. Waits sleep until a notify, the stop or their deadline: no slices.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace ostrel::platform {

#ifdef _WIN32
struct StopSignalState;

// The stop of one stop state as a Win32 event, for the life of one wait. Whoever requests
// the stop sets the event and notifies cv (when given) while holding Guard().
class StopSignal {
 public:
  explicit StopSignal(std::stop_token stop, std::condition_variable_any* cv = nullptr);
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // A manual-reset event (a HANDLE), set once the stop is requested and set from then on;
  // null when nothing can request the stop.
  void* Event() const;
  // Null when nothing can request the stop. A waiter on cv holds it from its look at the
  // stop until cv has taken it into the wait, so the stop's notify cannot fall between.
  std::mutex* Guard() const;

 private:
  std::shared_ptr<StopSignalState> state_;
  std::condition_variable_any* cv_;
};

namespace detail {
// Two locks taken and released as one by the condition variable: the caller's, then the guard.
template <class Lock>
struct BothLocks {
  Lock& first;
  std::unique_lock<std::mutex>& second;
  void lock() {
    first.lock();
    second.lock();
  }
  void unlock() {
    second.unlock();
    first.unlock();
  }
};
}  // namespace detail
#endif

// Waits on cv (lock held by the caller) until ready(), `pause` has passed or stop is
// requested, whichever comes first. Whoever makes ready() true takes and releases the lock
// before notifying cv. Returns false once stop is requested.
template <class Rep, class Period, class Predicate>
bool WaitForUnlessStopped(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                          std::stop_token stop, std::chrono::duration<Rep, Period> pause, Predicate ready) {
#ifdef _WIN32
  using Clock = std::chrono::steady_clock;
  // Pauses longer than a year are a year: the deadline must not overflow.
  constexpr auto kLongest = std::chrono::hours(24 * 366);
  const auto length = pause > kLongest ? std::chrono::duration_cast<Clock::duration>(kLongest)
                                       : std::chrono::duration_cast<Clock::duration>(pause);
  const auto deadline = Clock::now() + length;
  StopSignal signal(stop, &cv);
  if (signal.Guard() == nullptr) {  // nothing can stop it
    cv.wait_until(lock, deadline, ready);
    return true;
  }
  std::unique_lock guard(*signal.Guard());
  for (;;) {
    if (stop.stop_requested()) return false;
    if (ready() || Clock::now() >= deadline) return true;
    detail::BothLocks<std::unique_lock<std::mutex>> both{lock, guard};
    cv.wait_until(both, deadline);
  }
#else
  cv.wait_for(lock, stop, pause, ready);
  return !stop.stop_requested();
#endif
}

// Waits on cv (lock held by the caller) for `pause` or until stop is requested, whichever
// comes first. A notify of cv does not end the pause. Returns false once stop is requested.
template <class Rep, class Period>
bool WaitUnlessStopped(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                       std::stop_token stop, std::chrono::duration<Rep, Period> pause) {
  return WaitForUnlessStopped(cv, lock, stop, pause, [] { return false; });
}

// Waits on cv (lock held by the caller), with no time limit, until ready() or a stop
// request. Whoever makes ready() true takes and releases the lock before notifying cv,
// so the wake-up cannot fall between the check and the wait. Returns false once stop is
// requested.
template <class Predicate>
bool WaitUntilUnlessStopped(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock,
                            std::stop_token stop, Predicate ready) {
#ifdef _WIN32
  StopSignal signal(stop, &cv);
  if (signal.Guard() == nullptr) {  // nothing can stop it
    cv.wait(lock, ready);
    return true;
  }
  std::unique_lock guard(*signal.Guard());
  for (;;) {
    if (stop.stop_requested()) return false;
    if (ready()) return true;
    detail::BothLocks<std::unique_lock<std::mutex>> both{lock, guard};
    cv.wait(both);
  }
#else
  cv.wait(lock, stop, ready);
  return !stop.stop_requested();
#endif
}

}  // namespace ostrel::platform
