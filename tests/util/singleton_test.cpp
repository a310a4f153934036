/*
 * Tests how a runner made by NewSingletonTimer starts, repeats, pauses, survives faults and ends.
 * The work counts its runs in an atomic, because it runs on another thread, and the tests read the
 * final count after runner.reset() has waited for that thread. Where pauses matter,
 * RecordingSleeper stands in for real sleeping, so the number of runs is fixed and no test waits
 * out an interval.
 */
#include "util/singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/stop_wait.h"
#include "util/log.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

// A sleeper that records each pause and lets the runner go on until `limit` pauses were
// taken; after that it blocks until the runner is destroyed.
class RecordingSleeper {
 public:
  explicit RecordingSleeper(std::size_t limit) : limit_(limit) {}

  // The returned function keeps a pointer to this object, so the sleeper must outlive the runner;
  // the tests declare it first for that reason.
  Singleton::Sleeper Get() {
    return [this](std::chrono::milliseconds pause, std::stop_token stop) {
      std::unique_lock lock(mutex_);
      pauses_.push_back(pause.count());
      cv_.notify_all();
      if (pauses_.size() >= limit_) {
        std::condition_variable_any wait;
        while (platform::WaitUnlessStopped(wait, lock, stop, std::chrono::hours(1))) {
        }
      }
    };
  }

  std::vector<long long> WaitForPauses() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return pauses_.size() >= limit_; });
    return pauses_;
  }

 private:
  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<long long> pauses_;
};

TEST(Singleton, StartsOnlyOnce) {
  std::atomic<int> runs{0};
  auto runner = NewSingletonTimer("test", [&] { ++runs; });
  EXPECT_TRUE(runner->Start());
  EXPECT_FALSE(runner->Start());
  runner.reset();  // waits for the task
  EXPECT_EQ(runs.load(), 1);
}

TEST(Singleton, ConcurrentStartsStartOneTask) {
  std::atomic<int> runs{0}, started{0};
  auto runner = NewSingletonTimer("test", [&] { ++runs; });
  {
    // The inner block joins all four callers, so every Start has returned before the runner is
    // reset.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 4; ++i) callers.emplace_back([&] { started += runner->Start() ? 1 : 0; });
  }
  runner.reset();
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(runs.load(), 1);
}

TEST(Singleton, ThePauseIsAskedAfterEveryRunAndBelowOneMeansASecond) {
  RecordingSleeper sleeper(4);
  std::atomic<int> runs{0};
  const std::int32_t intervals[] = {250, 0, -5, 40};
  // The count is already 1 when the first pause is asked, so (1 - 1) % 4 picks 250; the next runs
  // pick 0, -5 and 40.
  auto runner = NewSingletonTimer(
      "test", [&] { ++runs; }, [&] { return intervals[(runs - 1) % 4]; }, sleeper.Get());
  ASSERT_TRUE(runner->Start());
  EXPECT_EQ(sleeper.WaitForPauses(), (std::vector<long long>{250, 1000, 1000, 40}));
  runner.reset();
  EXPECT_EQ(runs.load(), 4);
}

TEST(Singleton, AFaultingWorkRunsAgainAndLeavesNoTrace) {
  testing::TempDir dir;
  log::SetLogDirectory(dir.path().string());
  RecordingSleeper sleeper(3);
  std::atomic<int> runs{0};
  auto runner = NewSingletonTimer(
      "test",
      [&] {
        ++runs;
        throw std::runtime_error("check failed");
      },
      [] { return 10; }, sleeper.Get());
  runner->Start();
  sleeper.WaitForPauses();
  runner.reset();
  EXPECT_EQ(runs.load(), 3);
  EXPECT_FALSE(std::filesystem::exists(dir.File("error.log")));
  log::SetLogDirectory("");
}

TEST(Singleton, ProcessStopsAFault) {
  // The thrown int is no std::exception, so a handler for that type alone would let it through.
  auto runner = NewSingletonTimer("test", [] { throw 1; });
  EXPECT_NO_THROW(runner->process());
}

}  // namespace
}  // namespace ostrel
