/*
 * Checks running a task under a time limit given in nanoseconds. The task runs on a worker thread
 * while the caller waits; past the limit the caller runs the time-out report itself and returns,
 * and the task goes on alone. Tests that hold a task back use a promise as a gate, then open it
 * and spin until the overdue count is zero, so no stray task reaches the next test.
 */
#include "util/do_with_timeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "util/fault.h"
#include "util/log.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

constexpr std::int64_t kLong = 60'000'000'000;  // 60 s: never reached by a run that returns
constexpr std::int64_t kShort = 1'000'000;      // 1 ms

TEST(DoWithTimeoutEx, ARunWithinTheLimitReturnsWithoutTimeOut) {
  bool ran = false, timed_out = false;
  DoWithTimeoutEx(
      kLong, [&] { ran = true; }, "taskbase", [&] { timed_out = true; });
  EXPECT_TRUE(ran);
  EXPECT_FALSE(timed_out);
}

TEST(DoWithTimeoutEx, ARunPastTheLimitReportsTheTimeOutAndGoesOnAlone) {
  // The task outlives the call, so what it touches is held by shared pointers and captured by
  // value, not by reference to this frame.
  auto release = std::make_shared<std::promise<void>>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::shared_future<void> go = release->get_future().share();
  std::thread::id caller = std::this_thread::get_id(), timeout_thread;
  int timeouts = 0;
  DoWithTimeoutEx(
      kShort,
      [go, finished] {
        go.wait();
        finished->store(true);
      },
      "taskproc",
      [&] {
        // A plain int is enough, because the report runs on the calling thread, as the thread id
        // check below confirms.
        ++timeouts;
        timeout_thread = std::this_thread::get_id();
      });
  EXPECT_EQ(timeouts, 1);
  EXPECT_EQ(timeout_thread, caller);
  EXPECT_FALSE(finished->load());
  EXPECT_GE(OverdueTaskCount(), 1u);

  // Opens the gate only after the checks above, which need the task to be still blocked. The flag
  // is read again once no task is overdue.
  release->set_value();
  while (OverdueTaskCount() != 0) std::this_thread::yield();
  EXPECT_TRUE(finished->load());
}

TEST(DoWithTimeoutEx, RunsShareALongLivedThreadUntilOneHangs) {
  // Capturing the local id by reference relies on the run ending within the limit, so this helper
  // is only called with kLong.
  auto run_thread = [](std::int64_t limit) {
    std::thread::id id;
    DoWithTimeoutEx(
        limit, [&] { id = std::this_thread::get_id(); }, "taskbase", nullptr);
    return id;
  };
  std::thread::id first = run_thread(kLong);
  EXPECT_NE(first, std::this_thread::get_id());
  EXPECT_EQ(run_thread(kLong), first);  // no thread start per run

  // A hanging run keeps its thread; the next run gets another and is not held up.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> go = release->get_future().share();
  auto hung = std::make_shared<std::thread::id>();
  bool timed_out = false;
  DoWithTimeoutEx(
      kShort,
      [go, hung] {
        *hung = std::this_thread::get_id();
        go.wait();
      },
      "taskproc", [&] { timed_out = true; });
  EXPECT_TRUE(timed_out);
  // The first task is still waiting at the gate here, so this run has to use a different thread.
  std::thread::id after = run_thread(kLong);
  EXPECT_NE(after, std::thread::id());
  release->set_value();
  while (OverdueTaskCount() != 0) std::this_thread::yield();
  // The worker writes this id, so it is read only after the overdue count has dropped to zero.
  EXPECT_NE(after, *hung);
}

TEST(DoWithTimeoutEx, AFaultingRunIsLoggedAndCountsAsATimeOut) {
  testing::TempDir dir;
  log::SetLogDirectory(dir.path().string());
  bool timed_out = false;
  // The task throws well within its 20 ms, yet the time-out report must still be called.
  DoWithTimeoutEx(
      kShort * 20, [] { throw Fault("wmi query failed"); }, "taskdisk", [&] { timed_out = true; });
  EXPECT_TRUE(timed_out);
  while (OverdueTaskCount() != 0) std::this_thread::yield();
  EXPECT_NE(testing::ReadFile(dir.File("error.log")).find(" wmi query failed\n"), std::string::npos);
  log::SetLogDirectory("");
}

// With a limit of 0 and a gated task, the call has to come back while the task is blocked, and a
// null report must be accepted.
TEST(DoWithTimeoutEx, WithoutATimeOutReportTheCallJustReturns) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> go = release->get_future().share();
  DoWithTimeoutEx(
      0, [go] { go.wait(); }, "tasknet", nullptr);
  release->set_value();
  while (OverdueTaskCount() != 0) std::this_thread::yield();
}

}  // namespace
}  // namespace ostrel
