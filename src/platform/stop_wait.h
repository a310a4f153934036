// A pause that a stop request ends early: the wait every background loop sleeps in.
//
// Linux waits with the stop token's own callback, which wakes the wait at once. The
// Windows build's C++ library (mingw-w64, GCC 12) has no futex: there a stop callback
// whose stop was requested by another thread makes the waiting thread block on a
// semaphore whose wake-up can be lost (its notify does not take the mutex the waiter
// checks under), and that thread then never returns. Windows therefore registers no
// callback and checks the token every kStopCheckSlice instead.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace ostrel::platform {

// A stop is seen within this slice; longer slices would wake an idle agent less but stop it later.
inline constexpr std::chrono::milliseconds kStopCheckSlice{100};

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
  while (!stop.stop_requested()) {
    if (ready()) return true;
    const auto now = Clock::now();
    if (now >= deadline) return true;
    cv.wait_until(lock, std::min<Clock::time_point>(deadline, now + kStopCheckSlice));
  }
  return false;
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
  if (!stop.stop_possible()) {  // nothing can stop it: no stop to look for every slice
    cv.wait(lock, ready);
    return true;
  }
  while (!stop.stop_requested()) {
    if (ready()) return true;
    cv.wait_for(lock, kStopCheckSlice);
  }
  return false;
#else
  cv.wait(lock, stop, ready);
  return !stop.stop_requested();
#endif
}

}  // namespace ostrel::platform
