#include "agent/counter/task_log_event.h"

#include <gtest/gtest.h>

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
  EXPECT_EQ(p->Events[1].Severity, 4);  // the low 8 bits
  SMLogEvent win;
  win.EventSource = EVENTSOURCE_WINEVENT;
  win.Severity = 5;
  win.LogContent = "service stopped";
  win.WinLogFile = "System";
  win.WinType = 1;
  win.WinSourceName = "Service Control Manager";
  win.WinEventCode = 41;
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
                      return std::vector<EventLogMatch>{EventLogMatch{}};
                    });
  auto pack = task.process(2, 1, 2, 3);
  ASSERT_NE(pack, nullptr);
  EXPECT_EQ(dynamic_cast<SMLogEventPack&>(*pack).Events[0].WinCreateTime, 0);
  SetOnOffLookup({{"tasklogevent", false}});
  EXPECT_EQ(task.process(2, 1, 2, 3), nullptr);
  SetOnOffLookup({});
  EXPECT_EQ(taken, 1);
}

}  // namespace
}  // namespace ostrel::counter
