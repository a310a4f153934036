// The child watch against fake children and a clock the test steps.
#include "agent/supervise/child_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "util/log_capture.h"
#include "util/safe_for.h"

namespace ostrel::supervise {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr std::int64_t kHour = 3600 * 1000;

// What the test knows of one child: killed and ended when told, and when (on the test's
// clock and on the real one). It outlives the watch's child record.
struct ChildState {
  explicit ChildState(int id) : pid(id) {}
  int ProcessId() const { return pid; }
  // The child ends (by itself, or killed).
  void End() {
    std::lock_guard lock(mutex);
    ended = true;
    end_cv.notify_all();
  }
  void AwaitEnd() {
    std::unique_lock lock(mutex);
    end_cv.wait(lock, [&] { return ended.load(); });
  }
  const int pid;
  std::mutex mutex;
  std::condition_variable end_cv;
  std::atomic<bool> killed{false};
  std::atomic<bool> ended{false};
  std::atomic<int> waits{0};
  std::int64_t killed_at = -1;
  Steady::time_point killed_real;
};

class FakeChild final : public platform::ChildProcess {
 public:
  FakeChild(std::shared_ptr<ChildState> state, const std::atomic<std::int64_t>& clock)
      : state_(std::move(state)), clock_(clock) {}
  int ProcessId() const override { return state_->pid; }
  void Kill() override {
    if (!state_->killed.exchange(true)) {
      state_->killed_at = clock_.load();
      state_->killed_real = Steady::now();
    }
    state_->End();
  }
  bool HasEnded() override { return state_->ended; }
  void Wait() override { ++state_->waits; }
  void AwaitEnd() override { state_->AwaitEnd(); }
  std::string EndText() const override { return state_->ended ? "exit status 3" : ""; }

 private:
  std::shared_ptr<ChildState> state_;
  const std::atomic<std::int64_t>& clock_;
};

struct Done {};  // ends the named loop of a test

class ChildWatchTest : public ::testing::Test {
 protected:
  ChildWatchDeps Deps() {
    ChildWatchDeps d;
    d.fork_child = [this]() -> Result<std::unique_ptr<platform::ChildProcess>> {
      if (stopping_) throw Done{};
      if (fork_fails_) return Error("start /opt/ostrel/ostrel-agent: No such file or directory");
      auto state = std::make_shared<ChildState>(next_pid_++);
      {
        std::lock_guard lock(mutex_);
        forked_real_.push_back(Steady::now());
        children_.push_back(state);
      }
      forks_.Put(state.get());
      return std::unique_ptr<platform::ChildProcess>(std::make_unique<FakeChild>(state, clock_));
    };
    d.settings = [this] { return settings_; };
    d.monotonic_ms = [this] {
      ++clock_looks_;
      return clock_.load();
    };
    // The clock's zero is 15:00 local time.
    d.local_hour = [this] { return static_cast<int>((15 * kHour + clock_.load()) / kHour % 24); };
    d.sleep = [this](std::chrono::milliseconds ms) {
      std::lock_guard lock(mutex_);
      sleeps_.push_back(ms);
      clock_ += ms.count();
    };
    d.longest_wait = longest_wait_;
    d.exit_process = [this](int status) {
      std::lock_guard lock(mutex_);
      exits_.push_back(status);
    };
    d.bound_output = [this] { ++bounds_; };
    return d;
  }

  // The named loop "WatchChildProcess" on a thread of its own, until TearDown.
  void RunLoop() {
    loop_ = std::jthread([this] {
      ChildWatch watch(Deps(), stop_, health_, current_);
      try {
        SafeFor("WatchChildProcess", [&] { watch.Pass(); });
      } catch (const Done&) {
      }
    });
  }

  ChildState* NextChild() {
    auto c = forks_.TakeFor(5s);
    if (!c) ADD_FAILURE() << "no child started";
    return c.value_or(nullptr);
  }

  std::vector<std::chrono::milliseconds> Sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }

  void TearDown() override {
    if (loop_.joinable()) {
      stopping_ = true;
      stop_->TryPut(true);
      loop_.join();
    }
  }

  testing::LogCapture log_;
  std::atomic<std::int64_t> clock_{0};
  std::atomic<int> clock_looks_{0};
  // The watch wakes by itself only for its deadlines: tests that step the clock to reach
  // one let it look at the clock every millisecond.
  std::chrono::milliseconds longest_wait_ = kLongestWatchWait;
  HousekeepSettings settings_{true, 2, 12};
  std::atomic<bool> fork_fails_{false};
  std::atomic<bool> stopping_{false};
  std::shared_ptr<boot::StopQueue> stop_ = std::make_shared<boot::StopQueue>(1);
  std::shared_ptr<HealthQueue> health_ = std::make_shared<HealthQueue>(0);
  std::shared_ptr<CurrentChild> current_ = std::make_shared<CurrentChild>();
  BlockingQueue<ChildState*> forks_{16};
  std::vector<std::shared_ptr<ChildState>> children_;
  std::atomic<int> next_pid_{100};
  std::vector<Steady::time_point> forked_real_;
  std::mutex mutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
  std::vector<int> exits_;
  std::atomic<int> bounds_{0};
  std::jthread loop_;
};

TEST_F(ChildWatchTest, ProblemKillsTheChildAndANewOneStartsAfterTheLoopPause) {
  RunLoop();
  ChildState* first = NextChild();
  ASSERT_TRUE(first);
  EXPECT_EQ(current_->ProcessId(), first->ProcessId());
  health_->Put(true);  // an "OK" changes nothing
  health_->Put(false);
  ChildState* second = NextChild();
  ASSERT_TRUE(second);
  EXPECT_TRUE(first->killed);
  EXPECT_GE(first->waits, 1);
  EXPECT_FALSE(second->killed);
  EXPECT_EQ(current_->ProcessId(), second->ProcessId());
  EXPECT_TRUE(Sleeps().empty());  // only the named loop's 10 ms pause lies between
  {
    std::lock_guard lock(mutex_);
    EXPECT_LT(forked_real_[1] - first->killed_real, 1s);
  }
  const std::string text = log_.Text();
  for (const char* line : {"[ostrel.daemonize step -4 received child health:  false]",
                           "[ostrel.daemonize step -5 received bad health:  pid 100]",
                           "[ostrel.daemonize step -6 kill complete ]"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

// The child's output file is looked at before every start and after every heartbeat, so a
// child that prints a lot cannot fill the disk during its life.
TEST_F(ChildWatchTest, TheOutputFileIsBoundedBeforeTheStartAndAfterEveryHeartbeat) {
  RunLoop();
  ASSERT_TRUE(NextChild());
  EXPECT_EQ(bounds_, 1);
  // The health queue is unbuffered: a Put returns once the watch took the value, so the
  // third Put returns only after the watch has handled the first two.
  for (int i = 0; i < 3; ++i) health_->Put(true);
  EXPECT_GE(bounds_, 3);
}

TEST_F(ChildWatchTest, SilenceOf180sReplacesTheChild) {
  longest_wait_ = 1ms;
  RunLoop();
  ChildState* first = NextChild();
  ASSERT_TRUE(first);
  clock_ = 120'000;
  health_->Put(true);                 // the limit counts from the last heartbeat
  std::this_thread::sleep_for(20ms);  // the watch is waiting again
  clock_ = 120'000 + 179'000;
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(first->killed);
  clock_ = 120'000 + 180'000;
  ASSERT_TRUE(NextChild());
  EXPECT_TRUE(first->killed);
  EXPECT_EQ(first->killed_at, 300'000);
  EXPECT_NE(log_.Text().find("[ostrel.daemonize step -7 timeout childProcess:  pid 100]"), std::string::npos);
}

TEST_F(ChildWatchTest, HousekeepingRestartsAHealthyChildTheSecondNightNotTheFirst) {
  // Started at 15:00, housekeeping at 02:00 once older than 12 hours: at 02:00 of the next
  // night it is 11 hours old; it is restarted at the first heartbeat after 02:00 of the
  // night after, 35 hours old.
  RunLoop();
  ChildState* first = NextChild();
  ASSERT_TRUE(first);
  for (std::int64_t t = 60'000; !first->killed && t <= 40 * kHour; t += 60'000) {
    clock_ = t;
    health_->Put(true);
    if (t == 11 * kHour) {
      std::this_thread::sleep_for(20ms);
      EXPECT_FALSE(first->killed) << "restarted at 02:00 of the first night";
    }
  }
  ASSERT_TRUE(NextChild());
  // At the first heartbeat of that night; the loop may already have stepped the clock to the
  // next minute when the watch reads it.
  EXPECT_GE(first->killed_at, 35 * kHour);
  EXPECT_LE(first->killed_at, 35 * kHour + 60'000);
  EXPECT_NE(log_.Text().find("[ostrel.daemonize step -9   true true 2 2 kill switch: true]"),
            std::string::npos);
}

TEST_F(ChildWatchTest, StopDuringTheWaitKillsTheChildWithinASecond) {
  ChildWatch watch(Deps(), stop_, health_, current_);
  std::jthread pass([&] { watch.Pass(); });
  ChildState* child = NextChild();
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(150ms);  // the watch is waiting
  const auto asked = Steady::now();
  stop_->Put(true);
  pass.join();  // the watch then stays out of the way until the process ends
  ASSERT_TRUE(child->killed);
  EXPECT_LT(child->killed_real - asked, 1s);
  EXPECT_EQ(Sleeps(), std::vector<std::chrono::milliseconds>{kAfterStopPause});
  EXPECT_EQ(current_->ProcessId(), 0);
  EXPECT_NE(log_.Text().find("[ostrel.daemonize step -11 kill complete ]"), std::string::npos);
}

TEST_F(ChildWatchTest, AChildThatEndsByItselfIsReplacedAtOnceWithOneErrorLine) {
  RunLoop();
  ChildState* first = NextChild();
  ASSERT_TRUE(first);
  clock_ = 60'000;
  first->End();
  ChildState* second = NextChild();
  ASSERT_TRUE(second);
  EXPECT_TRUE(Sleeps().empty());  // not after 180 s of silence
  EXPECT_EQ(clock_.load(), 60'000);
  EXPECT_NE(log_.Text().find("[Error]  [ostrel.daemonize child ended by itself, starting a new one:  pid 100 "
                             "exit status 3]"),
            std::string::npos)
      << log_.Text();

  // One that ends at once is started again only 10 s after its start.
  clock_ = 61'000;
  second->End();
  ASSERT_TRUE(NextChild());
  EXPECT_EQ(Sleeps(), std::vector<std::chrono::milliseconds>{9'000ms});
}

TEST_F(ChildWatchTest, AFailedStartIsRetriedAfter30s) {
  fork_fails_ = true;
  ChildWatch watch(Deps(), stop_, health_, current_);
  watch.Pass();
  EXPECT_EQ(Sleeps(), std::vector<std::chrono::milliseconds>{kForkRetryPause});
  EXPECT_EQ(current_->ProcessId(), 0);
  EXPECT_NE(log_.Text().find("[ostrel.daemonize step -3 child forked receiving child health   start "
                             "/opt/ostrel/ostrel-agent: No such file or directory]"),
            std::string::npos)
      << log_.Text();
}

// A child that cannot run is not restarted for ever at one pace: the pause doubles, the
// supervisor gives up with a failure status after five failed starts in a row, and each
// step is logged without debug.
TEST_F(ChildWatchTest, FailedStartsInARowBackOffThenEndTheSupervisor) {
  settings_.debug = false;
  fork_fails_ = true;
  ChildWatch watch(Deps(), stop_, health_, current_);
  for (int pass = 0; pass < kMaxFailedStarts; ++pass) watch.Pass();
  EXPECT_EQ(Sleeps(), (std::vector<std::chrono::milliseconds>{30s, 60s, 120s, 240s}));
  EXPECT_EQ(exits_, std::vector<int>{1});
  const std::string text = log_.Text();
  EXPECT_NE(text.find("[INFO]  [ostrel.daemonize next start in 240 s after 4 failed in a row: start "
                      "/opt/ostrel/ostrel-agent: No such file or directory]"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[Error]  [ostrel.daemonize 5 starts of the agent failed in a row, the supervisor gives up: "),
            std::string::npos)
      << text;
}

TEST_F(ChildWatchTest, ChildrenThatEndAtOnceBackOffAndAHealthyOneResetsTheCount) {
  RunLoop();
  for (int i = 0; i < 3; ++i) {
    ChildState* c = NextChild();
    ASSERT_TRUE(c);
    c->End();  // at once, before any heartbeat
  }
  ChildState* healthy = NextChild();
  ASSERT_TRUE(healthy);
  EXPECT_EQ(Sleeps(), (std::vector<std::chrono::milliseconds>{10s, 20s, 40s}));
  health_->Put(true);
  clock_ += 1000;
  healthy->End();
  ChildState* next = NextChild();
  ASSERT_TRUE(next);
  EXPECT_EQ(Sleeps().back(), 9s);  // counted from one again
  EXPECT_TRUE(exits_.empty());
}

TEST_F(ChildWatchTest, EveryReplacementIsLoggedWithItsReasonWithoutDebug) {
  longest_wait_ = 1ms;
  settings_.debug = false;
  RunLoop();
  ChildState* first = NextChild();
  ASSERT_TRUE(first);
  health_->Put(false);
  ChildState* second = NextChild();
  ASSERT_TRUE(second);
  std::this_thread::sleep_for(20ms);  // the watch is waiting
  clock_ += 180'000;
  ASSERT_TRUE(NextChild());
  const std::string text = log_.Text();
  EXPECT_NE(text.find("[INFO]  [ostrel.daemonize replacing child pid 100: it reported PROBLEM]"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[INFO]  [ostrel.daemonize replacing child pid 101: no heartbeat for 180 s]"),
            std::string::npos)
      << text;
}

// Between heartbeats (one a minute) the watch sleeps: it does not look at the stop queue,
// the child or the clock until one of them has news, and then it wakes at once.
TEST_F(ChildWatchTest, AnIdleWatchSleepsUntilAnEventWakesIt) {
  RunLoop();
  ChildState* first = NextChild();
  ASSERT_TRUE(first);
  health_->Put(true);
  // The watch is waiting again once it has stopped looking at the clock (a loaded machine
  // may take a while to get it there).
  int looks = clock_looks_;
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(50ms);
    if (clock_looks_ == looks) break;
    looks = clock_looks_;
  }
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(clock_looks_, looks) << "the idle watch woke by itself";
  health_->Put(true);  // taken at once, not at the next look
  first->End();
  ASSERT_TRUE(NextChild());
}

}  // namespace
}  // namespace ostrel::supervise
