// The event log watcher: matching rules on their own, then the whole watcher against a
// real journal file read through the host's event-log facility.
#include "osinfo/logwatch/event_log_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "osinfo/logwatch/journal_fixture.h"
#include "util/temp_dir.h"

namespace ostrel::osinfo {
namespace {

using ostrel::testing::AppendJournal;
using ostrel::testing::JournalEntry;
using ostrel::testing::TempDir;

EventLogRecord Event(std::uint16_t type, std::uint16_t code, std::string source, std::string message) {
  EventLogRecord e;
  e.EventType = type;
  e.EventCode = code;
  e.SourceName = std::move(source);
  e.Message = std::move(message);
  return e;
}

bool Matches(const std::string& value, const EventLogRecord& e) {
  auto p = parseEventLogConfig(value);
  EXPECT_TRUE(p.Valid) << value;
  return EventMatches(*CompileEventCondition(p.Status), e);
}

TEST(EventLogMatching, TypeSourceCodeAndKeyword) {
  const std::string scm = "3,System,1,41,Service Control Manager";
  const std::string app = "1,Application,-1,-1,MyApp,time(out)?";
  const std::string literal = "1,Application,-1,-1,MyApp,fail(";
  const std::tuple<std::string, EventLogRecord, bool> cases[] = {
      {scm, Event(1, 41, "Service Control Manager", "stopped"), true},
      {scm, Event(2, 41, "Service Control Manager", "stopped"), false},  // a warning
      {scm, Event(1, 40, "Service Control Manager", "stopped"), false},  // another code
      {scm, Event(1, 41, "service control manager", "stopped"), false},  // source is case-sensitive
      {app, Event(3, 7, "MyApp", "request timeout after 30 s"), true},
      {app, Event(1, 9, "MyApp", "time is up"), true},  // (out)? is optional
      {app, Event(1, 9, "MyApp", "tim e"), false},
      {app, Event(1, 9, "Other", "timeout"), false},
      {literal, Event(1, 9, "MyApp", "call fail(3) returned"), true},  // not a pattern: plain text
      {literal, Event(1, 9, "MyApp", "call failed"), false},
      {"1,Application,4,-1,MyApp", Event(3, 0, "MyApp", "x"), true},   // 4 information -> 3
      {"1,Application,8,-1,MyApp", Event(4, 0, "MyApp", "x"), true},   // 8 audit success -> 4
      {"1,Application,16,-1,MyApp", Event(5, 0, "MyApp", "x"), true},  // 16 audit failure -> 5
      {"1,Application,3,-1,MyApp", Event(3, 0, "MyApp", "x"), false},  // other values want 0
      {"1,Application,3,-1,MyApp", Event(0, 0, "MyApp", "x"), true},
      {"1,Application,-1,-1,,x", Event(2, 5, "Anyone", "x"), true},  // empty source = any
  };
  for (const auto& [value, event, want] : cases)
    EXPECT_EQ(Matches(value, event), want) << value << " / " << event.SourceName << " " << event.Message;
}

// A source that fails every question, as on a host without an event log.
class FailingSource final : public platform::EventLogSource {
 public:
  Result<std::uint32_t> NewestRecordNumber(const std::string&) override {
    ++asked;
    return Error("no journal");
  }
  Result<std::vector<EventLogRecord>> ReadAfter(const std::string&, std::uint32_t, std::size_t) override {
    return Error("no journal");
  }
  int asked = 0;
};

TEST(EventLogWatcherSource, FailingLogKeepsNoMarkAndIsAskedAgain) {
  auto source = std::make_shared<FailingSource>();
  EventWatcherOptions o;
  o.source = source;
  o.conditions = [] { return std::map<std::string, std::string>{{"log.event.a", "1,System,-1,-1,kernel"}}; };
  EventLogWatcher watcher(o);
  watcher.ConditionPass();
  watcher.EventPass();
  watcher.ConditionPass();
  EXPECT_TRUE(watcher.Marks().empty());
  EXPECT_EQ(source->asked, 2);
  EXPECT_TRUE(watcher.GetMatchEventLog().empty());
}

// The first matches the watcher's threads gather, or none after 10 s.
std::vector<EventLogMatch> FirstMatches(EventLogWatcher& watcher) {
  using namespace std::chrono_literals;
  auto deadline = std::chrono::steady_clock::now() + 10s;
  std::vector<EventLogMatch> got;
  while (got.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    got = watcher.GetMatchEventLog();
  }
  return got;
}

// A log that gains one record each time it is read.
class GrowingSource final : public platform::EventLogSource {
 public:
  Result<std::uint32_t> NewestRecordNumber(const std::string&) override { return newest.load(); }
  Result<std::vector<EventLogRecord>> ReadAfter(const std::string& log, std::uint32_t after,
                                                std::size_t) override {
    EventLogRecord e = Event(2, 7, "kernel", "disk error");
    e.Logfile = log;
    e.RecordNumber = after + 1;
    newest = e.RecordNumber;
    return std::vector<EventLogRecord>{e};
  }
  std::atomic<std::uint32_t> newest{10};
};

// Until a log is configured the event thread has nothing to read and sleeps with no time
// limit; the condition thread must wake it when the first log gets its mark.
TEST(EventLogWatcherThreads, SleepingEventThreadWakesWhenTheFirstLogIsConfigured) {
  using namespace std::chrono_literals;
  auto source = std::make_shared<GrowingSource>();
  std::mutex m;
  std::map<std::string, std::string> conf;
  std::atomic<int> condition_passes{0};
  EventWatcherOptions o;
  o.source = source;
  o.conditions = [&] {
    ++condition_passes;
    std::lock_guard lock(m);
    return conf;
  };
  o.condition_interval = 10ms;
  o.event_interval = 10ms;
  EventLogWatcher watcher(o);
  watcher.Start();
  while (condition_passes < 10) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(watcher.Marks().empty());
  {
    std::lock_guard lock(m);
    conf["log.event.a"] = "1,System,-1,-1,,disk";
  }
  std::vector<EventLogMatch> got = FirstMatches(watcher);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front().EventLog.RecordNumber, 11u);  // the records before the mark are not reported
}

// With a configuration that can signal its changes, a condition thread that found no
// condition reads the keys once and then sleeps until the configuration changes.
TEST(EventLogWatcherThreads, ConditionThreadWithNothingConfiguredWaitsForAConfigurationChange) {
  using namespace std::chrono_literals;
  auto source = std::make_shared<GrowingSource>();
  std::mutex m;
  std::condition_variable_any changed;
  std::map<std::string, std::string> conf;
  std::uint64_t generation = 1;
  std::atomic<int> condition_passes{0};
  EventWatcherOptions o;
  o.source = source;
  o.conditions = [&] {
    ++condition_passes;
    std::lock_guard lock(m);
    return conf;
  };
  o.config_generation = [&] {
    std::lock_guard lock(m);
    return generation;
  };
  o.wait_for_config_change = [&](std::stop_token stop, std::uint64_t seen) {
    std::unique_lock lock(m);
    return changed.wait(lock, stop, [&] { return generation != seen; });
  };
  o.condition_interval = 10ms;
  o.event_interval = 10ms;
  EventLogWatcher watcher(o);
  watcher.Start();
  std::this_thread::sleep_for(200ms);  // twenty intervals
  EXPECT_EQ(condition_passes, 1);
  {
    std::lock_guard lock(m);
    conf["log.event.a"] = "1,System,-1,-1,,disk";
    ++generation;
  }
  changed.notify_all();
  std::vector<EventLogMatch> got = FirstMatches(watcher);
  ASSERT_FALSE(got.empty());
  EXPECT_GE(condition_passes, 2);
}

class JournalWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (ostrel::testing::JournalRemote().empty()) GTEST_SKIP() << "systemd-journal-remote is not installed";
  }
  // Opens the journal file and a watcher over it with the conditions.
  void Open(std::map<std::string, std::string> conditions) {
    auto source = platform::EventLogFromFiles({journal_});
    ASSERT_TRUE(source.Ok()) << source.Err().Message();
    EventWatcherOptions o;
    o.source = std::shared_ptr<platform::EventLogSource>(std::move(*source));
    o.conditions = [c = std::move(conditions)] { return c; };
    o.now_ms = [this] { return now_; };
    o.cooltime_ms = [this] { return cooltime_; };
    watcher_ = std::make_unique<EventLogWatcher>(o);
  }
  std::vector<std::string> Messages() {
    std::vector<std::string> out;
    for (auto& m : watcher_->GetMatchEventLog()) out.push_back(m.EventLog.Message);
    return out;
  }
  static JournalEntry App(const std::string& message, const std::string& priority = "6",
                          const std::string& identifier = "myapp") {
    return {{"MESSAGE", message},
            {"PRIORITY", priority},
            {"SYSLOG_IDENTIFIER", identifier},
            {"_TRANSPORT", "syslog"}};
  }

  TempDir dir_;
  std::string journal_ = dir_.File("test.journal");
  std::int64_t now_ = 1'700'000'000'000;
  std::int64_t cooltime_ = 180'000;
  std::unique_ptr<EventLogWatcher> watcher_;
  std::uint64_t usec_ = 1'700'000'000'000'000;
  void Write(const std::vector<JournalEntry>& entries) {
    AppendJournal(journal_, entries, usec_);
    usec_ += entries.size() * 1'000'000;
  }
};

TEST_F(JournalWatcherTest, FifteenNewEntriesArriveNineThenSix) {
  Write({App("old 1"), App("old 2")});
  Open({{"log.event.app", "2,Application,-1,-1,myapp"}});
  watcher_->ConditionPass();
  EXPECT_EQ(watcher_->Marks(), (std::map<std::string, std::uint32_t>{{"Application", 0}}));
  std::vector<JournalEntry> fresh;
  for (int i = 1; i <= 15; ++i) fresh.push_back(App("new " + std::to_string(i)));
  Write(fresh);
  watcher_->EventPass();
  auto first = watcher_->GetMatchEventLog();
  ASSERT_EQ(first.size(), 9u);
  EXPECT_EQ(first[0].EventLog.Message, "new 1");
  EXPECT_EQ(first[0].EventLog.RecordNumber, 1u);
  EXPECT_EQ(first[0].EventLog.Logfile, "Application");
  EXPECT_EQ(first[0].EventLog.SourceName, "myapp");
  EXPECT_EQ(first[0].EventLog.EventType, 3);
  EXPECT_EQ(first[0].EventLog.EventCode, 0);
  EXPECT_EQ(first[0].EventLog.TimeGenerated, 1'700'000'002'000);
  EXPECT_EQ(first[0].Condition.Severity, 2);
  EXPECT_EQ(watcher_->Marks()["Application"], 9u);
  watcher_->EventPass();
  auto second = Messages();
  ASSERT_EQ(second.size(), 6u);
  EXPECT_EQ(second.front(), "new 10");
  EXPECT_EQ(second.back(), "new 15");
  watcher_->EventPass();
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(watcher_->Marks()["Application"], 15u);
}

TEST_F(JournalWatcherTest, SameMessageWithinTheCoolTimeMatchesOnce) {
  Write({App("boot")});
  Open({{"log.event.a", "1,Application,-1,-1,myapp"}, {"log.event.b", "4,Application,2,-1,myapp"}});
  watcher_->ConditionPass();
  Write({App("disk full", "4"), App("disk full", "4")});
  watcher_->EventPass();
  auto once = watcher_->GetMatchEventLog();
  ASSERT_EQ(once.size(), 1u);  // one event, one condition: the first to match stores the time
  EXPECT_EQ(once[0].Condition.Severity, 1);
  now_ += 179'000;
  Write({App("disk full", "4")});
  watcher_->EventPass();
  EXPECT_TRUE(Messages().empty());
  now_ += 2'000;
  Write({App("disk full", "4")});
  watcher_->EventPass();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"disk full"}));
  cooltime_ = 0;  // nothing suppressed: both conditions match
  Write({App("disk full", "4")});
  watcher_->EventPass();
  EXPECT_EQ(Messages().size(), 2u);
}

TEST_F(JournalWatcherTest, LogNamesSelectKernelServiceManagerUnitAndTheRest) {
  cooltime_ = 0;  // the unit's entry is also an Application entry: both are reported
  Write({App("start")});
  Open({{"log.event.s", "1,System,-1,-1,,."},
        {"log.event.a", "1,Application,-1,-1,,."},
        {"log.event.u", "1,nginx,-1,-1,,."}});
  watcher_->ConditionPass();
  Write({{{"MESSAGE", "oom killer"},
          {"PRIORITY", "2"},
          {"_TRANSPORT", "kernel"},
          {"SYSLOG_IDENTIFIER", "kernel"}},
         {{"MESSAGE", "Started nginx.service"},
          {"PRIORITY", "6"},
          {"_PID", "1"},
          {"SYSLOG_IDENTIFIER", "systemd"}},
         {{"MESSAGE", "worker up"},
          {"PRIORITY", "5"},
          {"_PID", "77"},
          {"_SYSTEMD_UNIT", "nginx.service"},
          {"SYSLOG_IDENTIFIER", "nginx"}},
         App("user thing", "4")});
  watcher_->EventPass();
  std::map<std::string, std::vector<std::string>> by_log;
  for (auto& m : watcher_->GetMatchEventLog()) by_log[m.EventLog.Logfile].push_back(m.EventLog.Message);
  EXPECT_EQ(by_log["System"], (std::vector<std::string>{"oom killer", "Started nginx.service"}));
  EXPECT_EQ(by_log["nginx"], (std::vector<std::string>{"worker up"}));
  EXPECT_EQ(by_log["Application"], (std::vector<std::string>{"worker up", "user thing"}));
}

TEST_F(JournalWatcherTest, PriorityBecomesTheEventType) {
  Write({App("start")});
  Open({{"log.event.a", "1,Application,-1,-1,myapp"}});
  watcher_->ConditionPass();
  std::vector<JournalEntry> entries;
  for (int p = 0; p <= 7; ++p)
    entries.push_back(App(std::string("p").append(std::to_string(p)), std::to_string(p)));
  Write(entries);
  watcher_->EventPass();
  std::vector<int> types;
  for (auto& m : watcher_->GetMatchEventLog()) types.push_back(m.EventLog.EventType);
  EXPECT_EQ(types, (std::vector<int>{1, 1, 1, 1, 2, 3, 3, 3}));
}

}  // namespace
}  // namespace ostrel::osinfo
