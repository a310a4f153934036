#include "platform/stop_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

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

}  // namespace
}  // namespace ostrel::platform
