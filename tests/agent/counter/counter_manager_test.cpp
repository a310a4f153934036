/*
 * Runs the counter manager's passes by hand, with fake tasks, and checks which tasks run, what is
 * sent and how long the loop would wait. The fixture supplies the clocks, sleep, reconnect and
 * configuration as callbacks on its own members, so a test moves time by changing a member and
 * then calling Poll(). Packs that tasks return reach a process-wide sender, which the fixture
 * installs and removes again. Most tests run tasks inline; the time-out and fault tests use the
 * real time limit with shortened seconds. Later tests build the manager from the task registry and
 * compare names and intervals.
 */
#include "agent/counter/counter_manager.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "agent/data/data_channels.h"
#include "lang/pack/param_pack.h"
#include "security/security_master.h"
#include "util/blocking_queue.h"
#include "util/do_with_timeout.h"
#include "util/fault.h"
#include "util/log_capture.h"
#include "util/safe_for.h"

namespace ostrel::counter {
namespace {

// A task with a fixed default interval whose body the test chooses.
class FakeTask final : public Task {
 public:
  using Body = std::function<std::unique_ptr<Pack>()>;
  // Without a body, process() returns null: the run counts but sends no pack.
  explicit FakeTask(int interval, Body body = {}) : interval_(interval), body_(std::move(body)) {}
  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override {
    // Counted before the body runs, so a run that hangs or throws shows up too. The counter is
    // atomic because a run under the real time limit can still be going while the test reads it.
    ++runs;
    seen_os = os;
    seen_pcode = pcode;
    seen_oid = oid;
    seen_now = now;
    return body_ ? body_() : nullptr;
  }
  std::atomic<int> runs{0};
  std::int16_t seen_os = 0;
  std::int64_t seen_pcode = 0, seen_now = 0;
  std::int32_t seen_oid = 0;

 protected:
  int defaultInterval() const override { return interval_; }

 private:
  int interval_;
  Body body_;
};

std::unique_ptr<Pack> APack() { return std::make_unique<ParamPack>(); }

class CounterManagerTest : public ::testing::Test {
 protected:
  CounterManagerTest() {
    // The sender is process-wide and holds this fixture's address, so the destructor has to remove
    // it. The lock is there because a pack may arrive from a run that is not on the test's thread.
    data::SetPackSender([this](std::uint8_t flag, std::unique_ptr<Pack> pack) {
      std::lock_guard lock(mutex_);
      sent_.emplace_back(flag, std::move(pack));
    });
    auto& master = secure::GetSecurityMaster();
    master.PCODE = 77;
    master.OID = 1234;
    config_->Timeout = 30;
    config_->HealthCheckCoolTime = 3;
  }
  ~CounterManagerTest() override { data::SetPackSender(nullptr); }

  // The callbacks read the fixture's members at the time of the call, so changes made after the
  // manager is built still take effect. The manager must not outlive the fixture.
  CounterManagerDeps Deps() {
    CounterManagerDeps d;
    d.uptime = [this] { return uptime_; };
    d.now = [this] { return now_; };
    d.sys_now = [this] { return sys_now_; };
    d.monotonic = [this] { return mono_.load(); };
    d.sleep = [this](std::chrono::milliseconds ms) { sleeps_.push_back(ms.count()); };
    d.reconnect = [this] { ++reconnects_; };
    d.config = [this] { return std::shared_ptr<const config::Config>(config_); };
    d.module_loaded = 0;
    // The choice is made when Deps() is called, so a test that wants the real limit sets
    // limit_ns_per_second_ first.
    if (limit_ns_per_second_ == 0) {
      d.with_limit = [](std::int64_t, std::function<void()> run, std::string_view,
                        const std::function<void()>&) {
        run();  // no time limit: the run happens inside the pass
      };
    } else {
      // The real time limit, with each configured second lasting limit_ns_per_second_.
      d.with_limit = [this](std::int64_t ns, std::function<void()> run, std::string_view name,
                            const std::function<void()>& on_timeout) {
        // Whole seconds are taken first, then scaled: a limit of 1'000'000'000 ns with 200'000'000
        // per second gives 1 * 200 ms. A limit under one second would come out as 0.
        DoWithTimeoutEx(ns / 1'000'000'000 * limit_ns_per_second_, std::move(run), name, on_timeout);
      };
    }
    return d;
  }

  std::shared_ptr<TaskAction> Action(std::string name, std::shared_ptr<FakeTask> task) {
    auto a = std::make_shared<TaskAction>();
    a->name = std::move(name);
    a->task = std::move(task);
    return a;
  }

  std::vector<std::pair<std::uint8_t, std::unique_ptr<Pack>>> TakeSent() {
    std::lock_guard lock(mutex_);
    // Moving into the return value leaves sent_ empty, so each call gives only the packs since the
    // last one.
    return std::move(sent_);
  }

  // Uptime is in seconds and decides when tasks are due; now_ and mono_ are in milliseconds. They
  // move independently, which is how a test makes a clock jump.
  std::int64_t uptime_ = 100;
  std::int64_t now_ = 1'700'000'000'000;
  std::int64_t sys_now_ = 1'000'000'000;
  std::atomic<std::int64_t> mono_ = 1'000'000'000;  // far past the grace period
  std::vector<std::int64_t> sleeps_;
  int reconnects_ = 0;
  std::int64_t limit_ns_per_second_ = 0;
  std::shared_ptr<config::Config> config_ = std::make_shared<config::Config>();
  std::mutex mutex_;
  std::vector<std::pair<std::uint8_t, std::unique_ptr<Pack>>> sent_;
};

TEST_F(CounterManagerTest, DueTasksRunOncePerIntervalAndShortIntervalsNever) {
  auto every5 = std::make_shared<FakeTask>(5, APack);
  auto every20 = std::make_shared<FakeTask>(20);
  auto every3 = std::make_shared<FakeTask>(3, APack);  // e.g. perfcounter.interval=3
  auto secure = std::make_shared<FakeTask>(5, APack);
  CounterManager m(Deps(), {Action("A", every5), Action("B", every20), Action("C", every3)},
                   {Action("S", secure)});

  struct Step {
    std::int64_t uptime;
    int a, b, s;
  };
  // The next due time counts from the last actual run, not from a fixed grid. A runs at 100 and
  // 105, is late at 119, and is then due at 124, so it stays idle at 120; the slots missed at 110
  // and 115 are not made up.
  for (Step step : {Step{100, 1, 1, 1}, Step{104, 1, 1, 1}, Step{105, 2, 1, 2}, Step{119, 3, 1, 3},
                    Step{120, 3, 2, 3}, Step{124, 4, 2, 4}}) {
    uptime_ = step.uptime;
    now_ += 1000;
    m.Poll();
    EXPECT_EQ(every5->runs, step.a) << step.uptime;
    EXPECT_EQ(every20->runs, step.b) << step.uptime;
    EXPECT_EQ(secure->runs, step.s) << step.uptime;
  }
  EXPECT_EQ(every3->runs, 0);
  EXPECT_EQ(every5->seen_os, 2);
  EXPECT_EQ(every5->seen_pcode, 77);
  EXPECT_EQ(every5->seen_oid, 1234);
  EXPECT_EQ(every5->seen_now, now_);

  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 8u);  // A and S four times each, B returned nothing
  // Ordinary tasks send with the hide flag and secure tasks with the secure flag; within the first
  // pass A's pack goes out before S's.
  EXPECT_EQ(sent[0].first, data::kFlagHide);
  EXPECT_EQ(sent[1].first, data::kFlagSecure);
  EXPECT_EQ(m.lastNowTimestamp(), now_);
}

TEST_F(CounterManagerTest, TheLoopWaitsUntilTheSoonestTaskIsDue) {
  using std::chrono::milliseconds;
  auto every5 = std::make_shared<FakeTask>(5);
  auto every20 = std::make_shared<FakeTask>(20);
  auto every3 = std::make_shared<FakeTask>(3);  // never runs, so never woken for
  auto hourly = std::make_shared<FakeTask>(3600);
  CounterManager m(Deps(), {Action("A", every5), Action("B", every20), Action("C", every3)},
                   {Action("H", hourly)});
  EXPECT_EQ(m.TimeToNextPoll(), milliseconds(0));  // nothing has run yet: all due
  // Steps with poll false only move the uptime and ask again, which shows that asking for the wait
  // does not itself run or reschedule anything.
  struct Step {
    std::int64_t uptime;
    bool poll;
    milliseconds wait;
  };
  // The wait is the smallest remaining time over both task lists. At the last step B runs and is
  // next due at 140, A is still due at 123, so the answer is 123 - 120 = 3 s.
  for (Step step : {Step{100, true, milliseconds(5000)},   // A at 105, B at 120
                    Step{103, false, milliseconds(2000)},  // A in 2 s
                    Step{105, false, milliseconds(0)},     // A due now
                    Step{105, true, milliseconds(5000)},   // A at 110
                    Step{118, true, milliseconds(2000)},   // A ran at 118 (due 123), B at 120
                    Step{120, true, milliseconds(3000)}}) {
    uptime_ = step.uptime;
    if (step.poll) m.Poll();
    EXPECT_EQ(m.TimeToNextPoll(), step.wait) << step.uptime;
  }
  // A due task whose last run is still going: a second, not a busy loop.
  uptime_ = 123;
  // A runCount of 1 marks a run in progress. With 0 here the task would be due at once and the
  // wait would be 0, as at step 105.
  m.tasks()[0]->runCount = 1;
  EXPECT_EQ(m.TimeToNextPoll(), milliseconds(1000));
  m.tasks()[0]->runCount = 0;
  // Only long intervals left: still a pass at least every kMaxPollWait.
  CounterManager slow(Deps(), {}, {Action("H", hourly)});
  slow.Poll();
  // The hourly task alone would allow a wait of 3600 s; the cap wins.
  EXPECT_EQ(slow.TimeToNextPoll(), kMaxPollWait);
}

TEST_F(CounterManagerTest, HangingTaskIsReportedOnceAndNeverStartedTwice) {
  testing::LogCapture log;
  limit_ns_per_second_ = 200'000'000;  // osapi.timeout 1 s lasts 200 ms here
  config_->Timeout = 1;
  // The hung run blocks on this queue and refers to locals of the test, so the test must release
  // it and wait until no overdue run is left before it returns.
  BlockingQueue<bool> release(1);
  std::atomic<bool> hang{true};
  auto slow = std::make_shared<FakeTask>(5, [&] {
    if (hang.exchange(false)) release.Take();  // only the first run hangs
    return APack();
  });
  auto next = std::make_shared<FakeTask>(5);
  CounterManager m(Deps(), {Action("TaskSlow", slow), Action("Next", next)}, {});

  // Kept because the time-out event carries the time of the pass that started the run, while now_
  // moves on.
  const std::int64_t first_now = now_;
  // The passes fall at uptimes 100, 105, 110 and 115. Only the first waits for the limit; in the
  // others the slow task is due but skipped, since its first run has not ended.
  for (int pass = 0; pass < 4; ++pass) {
    m.Poll();
    uptime_ += 5;
    now_ += 5000;
  }
  EXPECT_EQ(slow->runs, 1);
  EXPECT_EQ(next->runs, 4);  // the pass went on with the next task each time
  EXPECT_EQ(m.tasks()[0]->runCount, 1);

  auto sent = TakeSent();
  // One event for four passes: skipping a task that still hangs does not report it again, and the
  // other task returns no packs.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].first, data::kFlagHide);
  auto* event = dynamic_cast<TagCountPack*>(sent[0].second.get());
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->Category, "agent_event");
  EXPECT_EQ(event->Pcode, 77);
  EXPECT_EQ(event->Oid, 1234);
  EXPECT_EQ(event->Time, first_now);
  EXPECT_EQ(event->Data->GetString("title"), "OS API Timeout");
  // The text gives the configured second, not the 200 ms it really lasted.
  EXPECT_EQ(event->Data->GetString("message"), "Windows API Slow (TaskSlow) over 1 seconds");
  EXPECT_EQ(event->Tags->Get("oid")->ToString(), "1234");

  // Once the run ends the task is idle again and runs when next due.
  release.Put(true);
  while (OverdueTaskCount() != 0) std::this_thread::yield();
  EXPECT_EQ(m.tasks()[0]->runCount, 0);
  TakeSent();
  // Uptime is now 120 and the task last started at 100, so it is due, and this time its body
  // returns at once.
  m.Poll();
  EXPECT_EQ(slow->runs, 2);
}

TEST_F(CounterManagerTest, FaultingTaskIsGivenBackAtOnceAndRunsAgainWhenNextDue) {
  testing::LogCapture log;
  limit_ns_per_second_ = 1'000'000'000;
  config_->Timeout = 2;  // a pass that waited for the limit would report a time-out
  std::atomic<bool> fail{true};
  auto faulty = std::make_shared<FakeTask>(5, [&]() -> std::unique_ptr<Pack> {
    // exchange() returns true just once, so the first run throws and the second returns a pack.
    if (fail.exchange(false)) throw Fault("broken source");
    return APack();
  });
  CounterManager m(Deps(), {Action("TaskBroken", faulty)}, {});
  m.Poll();
  EXPECT_EQ(faulty->runs, 1);
  // The run is already given back when Poll() returns. If a fault left the count at 1, the task
  // would be taken for a hung one and skipped from then on.
  EXPECT_EQ(m.tasks()[0]->runCount, 0);
  EXPECT_EQ(OverdueTaskCount(), 0u);
  EXPECT_TRUE(TakeSent().empty());  // no "OS API Timeout"
  // The fault ends up in the log with its message; it does not leave Poll().
  EXPECT_NE(log.Text().find("broken source"), std::string::npos);

  uptime_ += 5;
  now_ += 5000;
  m.Poll();
  EXPECT_EQ(faulty->runs, 2);
  auto sent = TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(dynamic_cast<TagCountPack*>(sent[0].second.get()), nullptr);  // the task's own pack
}

// A pass that takes long moves the wall and the monotonic clock alike: no reconnect.
TEST_F(CounterManagerTest, LongPassIsNoClockJump) {
  // The task runs inline, so both clocks move during the pass. The next pass sees 90 s on each, a
  // difference of 0, although 90 s on the wall clock alone would count as a jump.
  auto slow = std::make_shared<FakeTask>(5, [this] {
    now_ += 90'000;
    mono_ += 90'000;
    return APack();
  });
  CounterManager m(Deps(), {Action("Slow", slow)}, {});
  m.Poll();
  uptime_ += 95;
  m.Poll();
  EXPECT_EQ(reconnects_, 0);
  EXPECT_TRUE(sleeps_.empty());
  EXPECT_EQ(slow->runs, 2);
}

TEST_F(CounterManagerTest, ClockJumpsReconnectWithExponentialBackOff) {
  auto task = std::make_shared<FakeTask>(5);
  CounterManager m(Deps(), {Action("T", task)}, {});
  m.Poll();  // first pass: nothing to compare with
  EXPECT_EQ(task->runs, 1);

  // The waits are 1000 ms times e to the power of the reconnect count, cut to whole milliseconds:
  // e^0 gives 1000, e^1 gives 2718, e^3 gives 20085. After the sixth the count starts again at 0,
  // so the seventh wait is 1000.
  const std::vector<std::int64_t> expected = {1000, 2718, 7389, 20085, 54598, 148413, 1000};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    uptime_ += 5;
    // The monotonic clock stands still here, so the whole two minutes count as a jump.
    now_ += 120'000;  // the wall clock moved two minutes
    m.Poll();
    EXPECT_EQ(reconnects_, static_cast<int>(i + 1));
    ASSERT_EQ(sleeps_.size(), i + 1);
    EXPECT_EQ(sleeps_.back(), expected[i]);
    // The time stamp is cleared, so the next pass has nothing to compare with and cannot see the
    // same jump again.
    EXPECT_EQ(m.lastNowTimestamp(), 0);
    EXPECT_EQ(task->runs, static_cast<int>(i + 1));  // no task in a jump pass
    // The count goes 1, 2, 3, 4, 5, then 0 after the sixth jump and 1 after the seventh.
    EXPECT_EQ(m.reconnectCount(), i == 5 ? 0 : static_cast<int>((i + 1) % 6));

    uptime_ += 5;
    now_ += 1000;
    // This pass must leave the reconnect count alone; if it reset it, each wait in this loop would
    // be 1000 ms.
    m.Poll();  // only records the time stamp (and runs what is due)
    EXPECT_EQ(m.lastNowTimestamp(), now_);
    EXPECT_EQ(task->runs, static_cast<int>(i + 2));
  }
  EXPECT_EQ(m.reconnectCount(), 1);
  now_ += 1000;
  m.Poll();  // a quiet pass after a recorded one resets the count
  EXPECT_EQ(m.reconnectCount(), 0);
  // The size of the step matters, not its direction: 60'001 ms back with an unmoved monotonic
  // clock is one more reconnect after the seven in the loop.
  now_ -= 60'001;  // backwards counts as well
  m.Poll();
  EXPECT_EQ(reconnects_, 8);
}

TEST_F(CounterManagerTest, SwitchedOffPollRunsNothing) {
  auto task = std::make_shared<FakeTask>(5, APack);
  CounterManager m(Deps(), {Action("T", task)}, {});
  SetOnOffLookup({{"countermanager.poll", false}});
  m.Poll();
  // The switch table is process-wide, so it is emptied before anything else polls.
  SetOnOffLookup({});
  EXPECT_EQ(task->runs, 0);
  // A switched-off pass does not even record its time, so the next one starts like a first pass.
  EXPECT_EQ(m.lastNowTimestamp(), 0);
  m.Poll();
  EXPECT_EQ(task->runs, 1);
}

TEST_F(CounterManagerTest, HealthIsTrueInTheGracePeriodThenFollowsTheLastPack) {
  auto task = std::make_shared<FakeTask>(5, APack);
  CounterManager m(Deps(), {Action("T", task)}, {});
  // The grace period is compared with the monotonic value itself, not with the time since the
  // manager was built: 3 * 60'000 = 180'000 is still inside, 180'001 is not.
  mono_ = 180'000;  // exactly healthcheck.cooltime (3 min) after start
  EXPECT_TRUE(m.IsOK());
  mono_ = 180'001;
  EXPECT_FALSE(m.IsOK());  // nothing sent yet
  m.Poll();
  EXPECT_TRUE(m.IsOK());
  // A pack counts as recent for one minute, the last millisecond included: sent at 180'001, it
  // holds at 240'001 and fails at 240'002.
  mono_ += 60'000;
  EXPECT_TRUE(m.IsOK());
  mono_ += 1;
  EXPECT_FALSE(m.IsOK());
}

// Steps of the system time (and so of the server-aligned clock) do not touch the verdict.
TEST_F(CounterManagerTest, HealthIgnoresStepsOfTheSystemTime) {
  auto task = std::make_shared<FakeTask>(5, APack);
  CounterManager m(Deps(), {Action("T", task)}, {});
  m.Poll();
  // One hour back, then two forward, which ends an hour ahead of the start. The monotonic clock
  // does not move, so the last pack stays fresh.
  for (std::int64_t step : {-3'600'000, 7'200'000}) {
    now_ += step;
    sys_now_ += step;
    EXPECT_TRUE(m.IsOK()) << step;
  }
}

// Writes each task as name:interval, so one comparison covers the order, the selection and the
// interval in force.
std::vector<std::string> Names(const std::vector<std::shared_ptr<TaskAction>>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a->name + ":" + std::to_string(a->task->interval()));
  return out;
}

TEST_F(CounterManagerTest, BasicSampleTypeKeepsFiveTasksWithTheirOverrides) {
  auto registry = RegisteredTasks();
  // Every factory now makes a task with interval 7, so any other number in the lists below must
  // come from an override.
  for (auto& r : registry) r.make = [] { return std::make_unique<FakeTask>(7); };

  config_->SampleType = "basic";
  auto basic = NewCounterManager(Deps(), registry);
  EXPECT_EQ(Names(basic->tasks()), (std::vector<std::string>{"Names:7", "TaskNET:60", "TaskCpuMemory:60",
                                                             "TaskDisk:60", "TaskPing:5"}));
  EXPECT_EQ(Names(basic->secureTasks()), std::vector<std::string>{"TaskLogEvent:7"});

  // The configuration is read when a manager is built, so the same registry now gives the full
  // list, with no overrides.
  config_->SampleType = "";
  auto full = NewCounterManager(Deps(), registry);
  EXPECT_EQ(
      Names(full->tasks()),
      (std::vector<std::string>{"Names:7", "TaskNET:7", "TaskCpuMemory:7", "TaskProcess:7", "TaskDisk:7",
                                "TaskTCP:7", "TaskPing:7", "TaskNetstat:7", "TaskPerformanceCounter:7"}));
  EXPECT_EQ(full->os(), 2);
}

TEST_F(CounterManagerTest, TasksNotBuiltOnThisPlatformAreLeftOut) {
  auto m = NewCounterManager(Deps());
  std::vector<std::string> names;
  for (const auto& a : m->tasks()) names.push_back(a->name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Names", "TaskNET", "TaskCpuMemory", "TaskProcess", "TaskDisk",
                                      "TaskTCP", "TaskPing", "TaskNetstat", "TaskPerformanceCounter"}));
  // Fatal on purpose: the next line reads element 0.
  ASSERT_EQ(m->secureTasks().size(), 1u);
  EXPECT_EQ(m->secureTasks()[0]->name, "TaskLogEvent");
}

TEST(GetEventInfo, CategoryTagAndFields) {
  // The id is the only tag; title and message are data fields.
  auto p = GetEventInfo(42, "T", "M");
  EXPECT_EQ(p->Category, "agent_event");
  EXPECT_EQ(p->Tags->Size(), 1);
  EXPECT_EQ(p->Tags->Get("oid")->ToString(), "42");
  EXPECT_EQ(p->Data->GetString("title"), "T");
  EXPECT_EQ(p->Data->GetString("message"), "M");
}

}  // namespace
}  // namespace ostrel::counter
