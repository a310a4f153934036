#include "platform/stop_wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace ostrel::platform {
namespace {

TEST(WaitUnlessStopped, ThePauseEndsWithTrue) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  std::stop_source never;
  EXPECT_TRUE(WaitUnlessStopped(cv, lock, never.get_token(), std::chrono::milliseconds(1)));
  EXPECT_TRUE(lock.owns_lock());
}

TEST(WaitUnlessStopped, AStopAlreadyRequestedReturnsAtOnce) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  std::stop_source source;
  source.request_stop();
  EXPECT_FALSE(WaitUnlessStopped(cv, lock, source.get_token(), std::chrono::hours(1)));
}

// A stop requested by another thread while the wait runs ends it. Many rounds, because the
// fault this guards against (a lost wake-up when the waiter leaves just as the stopping
// thread finishes) shows only in a narrow window: with it, one round hangs for ever.
TEST(WaitUnlessStopped, AStopFromAnotherThreadEndsALongPause) {
  for (int round = 0; round < 300; ++round) {
    std::jthread waiter([](std::stop_token stop) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      while (WaitUnlessStopped(cv, lock, stop, std::chrono::hours(1))) {
      }
    });
    if (round % 2 == 1) std::this_thread::yield();
    waiter.request_stop();
    waiter.join();
  }
}


using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A wait whose token can be stopped but is not still ends at its time, not before.
TEST(WaitUnlessStopped, AStoppableWaitStillTimesOut) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  std::stop_source source;
  const auto start = Clock::now();
  EXPECT_TRUE(WaitUnlessStopped(cv, lock, source.get_token(), 150ms));
  EXPECT_GE(Clock::now() - start, 150ms);
  EXPECT_TRUE(lock.owns_lock());
}

// The stop wakes the wait itself: an hour's pause ends as soon as another thread asks,
// also for a wait with a predicate and one without a time limit. (The bound is only there
// so that a lost wake-up fails instead of hanging.)
TEST(WaitUnlessStopped, AStopWakesAnHourLongWaitAtOnce) {
  for (int kind = 0; kind < 3; ++kind) {
    std::stop_source source;
    std::mutex m;
    std::condition_variable_any cv;
    std::atomic<bool> result{true};
    std::atomic<bool> waiting{false};
    std::jthread waiter([&] {
      std::unique_lock lock(m);
      waiting = true;
      if (kind == 0) result = WaitUnlessStopped(cv, lock, source.get_token(), std::chrono::hours(1));
      if (kind == 1) result = WaitForUnlessStopped(cv, lock, source.get_token(), std::chrono::hours(1), [] { return false; });
      if (kind == 2) result = WaitUntilUnlessStopped(cv, lock, source.get_token(), [] { return false; });
    });
    while (!waiting) std::this_thread::yield();
    std::this_thread::sleep_for(50ms);
    const auto asked = Clock::now();
    source.request_stop();
    waiter.join();
    EXPECT_FALSE(result) << "wait kind " << kind;
    EXPECT_LT(Clock::now() - asked, 5s) << "wait kind " << kind;
  }
}

// Every thread waiting on one stop wakes, each on its own condition variable, and a
// notify with the predicate true still ends a stoppable wait.
TEST(WaitUnlessStopped, OneStopWakesEveryWaiterAndANotifyStillEndsAWait) {
  std::stop_source source;
  std::mutex m;
  std::condition_variable_any ready_cv;
  bool ready = false;
  std::atomic<int> stopped{0};
  std::vector<std::jthread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      std::mutex own;
      std::condition_variable_any cv;
      std::unique_lock lock(own);
      if (!WaitUnlessStopped(cv, lock, source.get_token(), std::chrono::hours(1))) ++stopped;
    });
  {
    std::unique_lock lock(m);
    std::jthread setter([&] {
      std::this_thread::sleep_for(50ms);
      std::lock_guard l(m);
      ready = true;
      ready_cv.notify_all();
    });
    EXPECT_TRUE(WaitForUnlessStopped(ready_cv, lock, source.get_token(), std::chrono::hours(1), [&] { return ready; }));
  }
  source.request_stop();
  waiters.clear();
  EXPECT_EQ(stopped, 4);
}

// Waits on tokens whose sources come and go one after another: each one's stop is seen,
// and a token whose source is gone (nothing can stop it any more) only times out.
TEST(WaitUnlessStopped, TokensOfSourcesThatComeAndGo) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  std::stop_token orphan;
  for (int round = 0; round < 50; ++round) {
    std::stop_source source;
    EXPECT_TRUE(WaitUnlessStopped(cv, lock, source.get_token(), 1ms));
    if (round % 2 == 0) {
      source.request_stop();
      EXPECT_FALSE(WaitUnlessStopped(cv, lock, source.get_token(), std::chrono::hours(1)));
    }
    orphan = source.get_token();
  }
  EXPECT_TRUE(WaitUnlessStopped(cv, lock, orphan, 20ms));
}

}  // namespace
}  // namespace ostrel::platform
