/*
 * Drives the log event task through lambdas that stand in for its file source, its event-log
 * source and, in the burst test, its sender. One call of process takes the findings of both
 * sources and turns them into events, file findings ahead of event-log matches. The last or only
 * pack comes back to the caller, packs split off before it go to the sender, and no findings give
 * a null pointer. SplitLogEvents, which groups events under a byte budget, is also called
 * directly.
 */
#include "agent/counter/task_log_event.h"

#include <gtest/gtest.h>

#include "lang/pack/pack_io.h"
#include "lang/pack/sm_log_event_pack.h"
#include "util/safe_for.h"

namespace ostrel::counter {
namespace {

using osinfo::EventLogMatch;
using osinfo::LogEvent;

TEST(TaskLogEventTest, FileEventsFirstThenEventLogMatches) {
  std::vector<LogEvent> files = {{"/var/log/a.log", "ERR one", 3, "t1", "ERR e:"},
                                 {"/var/log/b.log", "ERR two", 260, "t2", "ERR e:"}};
  EventLogMatch m;
  m.EventLog.Logfile = "System";
  m.EventLog.Message = "service stopped";
  m.EventLog.SourceName = "Service Control Manager";
  m.EventLog.EventType = 1;
  m.EventLog.EventCode = 41;
  m.EventLog.TimeGenerated = 1'700'000'123'456;
  m.Condition.Severity = 5;
  // Both lambdas capture by reference, so files and m must outlive the task. std::exchange hands
  // the lines over and leaves files empty, as a source does that reports each line once.
  TaskLogEvent task([&] { return std::exchange(files, {}); }, [&] { return std::vector<EventLogMatch>{m}; });
  EXPECT_EQ(task.interval(), 5);
  auto pack = task.process(2, 77, 88, 1'800'000'000'000);
  auto* p = dynamic_cast<SMLogEventPack*>(pack.get());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Pcode, 77);
  EXPECT_EQ(p->Oid, 88);
  EXPECT_EQ(p->Time, 1'800'000'000'000);
  ASSERT_EQ(p->Events.size(), 3u);
  SMLogEvent first;
  first.EventSource = EVENTSOURCE_FILE;
  first.Severity = 3;
  first.FilePath = "/var/log/a.log";
  first.LogContent = "ERR one";
  EXPECT_EQ(p->Events[0], first);
  // The file event carries 260, which is 256 + 4, so 4 is left.
  EXPECT_EQ(p->Events[1].Severity, 4);  // the low 8 bits
  SMLogEvent win;
  win.EventSource = EVENTSOURCE_WINEVENT;
  win.Severity = 5;
  win.LogContent = "service stopped";
  win.WinLogFile = "System";
  win.WinType = 1;
  win.WinSourceName = "Service Control Manager";
  win.WinEventCode = 41;
  // 1'700'000'123'456 ms divided by 1000; the remaining 456 ms are dropped.
  win.WinCreateTime = 1'700'000'123;  // Unix seconds
  EXPECT_EQ(p->Events[2], win);
}

TEST(TaskLogEventTest, NothingFoundSendsNothing) {
  TaskLogEvent task([] { return std::vector<LogEvent>{}; }, [] { return std::vector<EventLogMatch>{}; });
  EXPECT_EQ(task.process(2, 1, 2, 3), nullptr);
}

TEST(TaskLogEventTest, EventWithoutTimeHasCreationTimeZeroAndSwitchedOffStepTakesNothing) {
  int taken = 0;
  TaskLogEvent task([] { return std::vector<LogEvent>{}; },
                    [&] {
                      ++taken;
                      // Each call yields one match with no time set. As there is always something
                      // to find, the null result further down can only come from the switch, and
                      // the counter shows that the source was not even asked.
                      return std::vector<EventLogMatch>{EventLogMatch{}};
                    });
  auto pack = task.process(2, 1, 2, 3);
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(dynamic_cast<SMLogEventPack&>(*pack).Events[0].WinCreateTime, 0);
  SetOnOffLookup({{"tasklogevent", false}});
  EXPECT_EQ(task.process(2, 1, 2, 3), nullptr);
  // The lookup is set through a free function and not on the task, so it is emptied again to keep
  // the step switched on for later tests.
  SetOnOffLookup({});
  EXPECT_EQ(taken, 1);
}

// A burst of long matching lines (the backlog after an outage) would make one frame over
// the server's 8 MiB limit, which closes the session and loses every line in it: it
// leaves as several packs, each well under the limit and readable, in order.
TEST(TaskLogEventTest, BurstOverTheFrameLimitLeavesAsSeveralPacksInOrder) {
  // 200 lines of nearly 64 KiB make about 12.5 MiB, clearly more than one frame can hold.
  constexpr std::size_t kLines = 200;
  // The 10 bytes left free take the number and colon put in front ("199:" is 4 bytes), so each
  // line stays below 64 KiB.
  const std::string line(64 * 1024 - 10, 'E');
  std::vector<LogEvent> files;
  for (std::size_t i = 0; i < kLines; ++i)
    files.push_back({"/var/log/app.log", std::to_string(i) + ":" + line, 1, "t", "E e:"});
  std::vector<std::unique_ptr<Pack>> sent;
  TaskLogEvent task([&] { return std::exchange(files, {}); }, [] { return std::vector<EventLogMatch>{}; },
                    [&](std::unique_ptr<Pack> p) { sent.push_back(std::move(p)); });
  auto last = task.process(2, 77, 88, 1'800'000'000'000);
  ASSERT_NE(last, nullptr);
  // The returned pack holds the end of the burst, so it is appended after those the sender
  // received; otherwise the order check would fail.
  sent.push_back(std::move(last));
  ASSERT_GE(sent.size(), 2u);
  std::size_t next = 0;
  for (const auto& p : sent) {
    Bytes bytes = ToBytesPack(*p);
    EXPECT_LT(bytes.size(), 2u * 1024 * 1024);  // far below the 8 MiB frame limit
    auto back = ToPack(bytes);
    ASSERT_TRUE(back.Ok()) << back.Err().Message();
    auto& events = dynamic_cast<SMLogEventPack&>(**back).Events;
    EXPECT_EQ(dynamic_cast<SMLogEventPack&>(**back).Oid, 88);
    for (const auto& e : events) {
      EXPECT_EQ(e.LogContent->substr(0, e.LogContent->find(':')), std::to_string(next));
      // Counts on across packs without a reset, so a lost, repeated or swapped line shows at the
      // next comparison.
      ++next;
    }
  }
  EXPECT_EQ(next, kLines);
}

// One finding alone over a pack's budget still travels, its text cut to fit at a
// character boundary.
TEST(SplitLogEventsTest, FindingOverTheBudgetIsCutToFit) {
  SMLogEvent small;
  small.LogContent = "short";
  SMLogEvent huge;
  huge.LogContent = std::string(5000, 'x') + "\xc3\xa9";  // ends in a two-byte character
  auto groups = SplitLogEvents({small, huge, small}, 1000);
  std::size_t count = 0;
  for (const auto& g : groups) {
    std::size_t bytes = 0;
    for (const auto& e : g) bytes += e.WireSize();
    // The budget applies to the encoded size of whole events, not just to the length of their
    // text.
    EXPECT_LE(bytes, 1000u);
    count += g.size();
  }
  EXPECT_EQ(count, 3u);
  // Order is kept, so the cut event sits alone between the two small ones.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[1][0].LogContent->substr(0, 10), "xxxxxxxxxx");
  EXPECT_LE(groups[1][0].WireSize(), 1000u);
}

}  // namespace
}  // namespace ostrel::counter
