// The event log watcher: matching rules on their own, then the whole watcher against a
// real journal file read through the host's event-log facility.
#include "osinfo/logwatch/event_log_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "osinfo/logwatch/journal_fixture.h"
#include "osinfo/logwatch/watch_state.h"
#include "platform/event_record_range.h"
#include "util/log_capture.h"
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
  Result<platform::EventLogScan> Scan(const std::string&, std::uint32_t, std::size_t,
                                      const platform::EventLogVisitor&) override {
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

// A host without the log (no journald in a container, a misspelt Windows log) says so
// once at info level, not once a second, and again only when the cause changes.
TEST(EventLogWatcherSource, FailingLogIsReportedOnceAtInfoLevel) {
  ostrel::testing::LogCapture capture(false);
  auto source = std::make_shared<FailingSource>();
  EventWatcherOptions o;
  o.source = source;
  o.conditions = [] { return std::map<std::string, std::string>{{"log.event.a", "1,System,-1,-1,kernel"}}; };
  EventLogWatcher watcher(o);
  for (int i = 0; i < 5; ++i) {
    watcher.ConditionPass();
    watcher.EventPass();
  }
  const std::string text = capture.Text();
  std::size_t lines = 0;
  for (std::size_t at = text.find("no journal"); at != std::string::npos; at = text.find("no journal", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << text;
  EXPECT_NE(text.find("[INFO]"), std::string::npos) << text;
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
  Result<platform::EventLogScan> Scan(const std::string& log, std::uint32_t after, std::size_t,
                                      const platform::EventLogVisitor& visit) override {
    EventLogRecord e = Event(2, 7, "kernel", "disk error");
    e.Logfile = log;
    e.RecordNumber = after + 1;
    newest = e.RecordNumber;
    visit(e);
    return platform::EventLogScan{e.RecordNumber, 0};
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
    Watch(std::move(*source), std::move(conditions));
  }
  void Watch(std::unique_ptr<platform::EventLogSource> source, std::map<std::string, std::string> conditions) {
    conditions_ = std::move(conditions);
    EventWatcherOptions o;
    o.source = std::shared_ptr<platform::EventLogSource>(std::move(source));
    o.conditions = [this] { return conditions_; };
    o.now_ms = [this] { return now_; };
    o.cooltime_ms = [this] { return cooltime_; };
    o.skip_threshold = [this] { return threshold_; };
    o.agent_event = [this](EventTags tags, EventFields fields) { events_.push_back({tags, fields}); };
    o.state_path = state_path_;
    o.host_name = [] { return std::string("this-host"); };
    o.state_interval = std::chrono::milliseconds(0);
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
  std::map<std::string, std::string> conditions_;
  std::int64_t now_ = 1'700'000'000'000;
  std::int64_t cooltime_ = 180'000;
  std::int64_t threshold_ = 1000;
  std::vector<std::pair<EventTags, EventFields>> events_;
  std::unique_ptr<EventLogWatcher> watcher_;
  std::string state_path_;  // where the watcher keeps its positions; empty for nowhere
  std::uint64_t usec_ = 1'700'000'000'000'000;
  void Write(const std::vector<JournalEntry>& entries) { WriteTo(journal_, entries); }
  void WriteTo(const std::string& file, const std::vector<JournalEntry>& entries) {
    AppendJournal(file, entries, usec_);
    usec_ += entries.size() * 1'000'000;
  }
};

// Descriptors of this process that point into `dir` (deleted files included).
std::vector<std::string> OpenFilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = std::filesystem::read_symlink(fd.path(), ec);
    if (!ec && target.string().rfind(dir, 0) == 0) out.push_back(target.string());
  }
  return out;
}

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

// Nine matches a pass, but the entries in between do not count: a busy host's other
// messages must not hold back the ones a condition wants.
TEST_F(JournalWatcherTest, EntriesThatDoNotMatchDoNotCountAgainstTheNinePerPass) {
  Write({App("start")});
  Open({{"log.event.app", "2,Application,-1,-1,myapp"}});
  watcher_->ConditionPass();
  std::vector<JournalEntry> fresh;
  for (int i = 1; i <= 30; ++i) fresh.push_back(App("chatter " + std::to_string(i), "6", "other"));
  for (int i = 1; i <= 3; ++i) fresh.push_back(App("wanted " + std::to_string(i)));
  Write(fresh);
  watcher_->EventPass();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"wanted 1", "wanted 2", "wanted 3"}));
  EXPECT_EQ(watcher_->Marks()["Application"], 33u);
}

// A log further behind than log.skip.threshold is examined up to the threshold, then
// jumps to its newest entry with one agent event; entries after that are read as usual.
TEST_F(JournalWatcherTest, BacklogBeyondTheSkipThresholdSkipsToTheNewestWithOneEvent) {
  threshold_ = 10;
  Write({App("start")});
  Open({{"log.event.app", "2,Application,-1,-1,myapp"}});
  watcher_->ConditionPass();
  std::vector<JournalEntry> fresh;
  for (int i = 1; i <= 25; ++i)
    fresh.push_back(i == 3 ? App("early") : App("chatter " + std::to_string(i), "6", "other"));
  Write(fresh);
  watcher_->EventPass();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"early"}));
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first.at("event"), "LogEventSkipped");
  EXPECT_EQ(events_[0].first.at("logfile"), "Application");
  EXPECT_EQ(std::get<std::int64_t>(events_[0].second.at("Skipped")), 15);
  EXPECT_EQ(std::get<std::int64_t>(events_[0].second.at("LineLimit")), 10);
  EXPECT_EQ(watcher_->Marks()["Application"], 25u);
  Write({App("late")});
  watcher_->EventPass();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"late"}));
  EXPECT_EQ(events_.size(), 1u);
}

// Waiting matches are bounded by bytes as well as by count: the oldest go, and the drop
// is told once until the next collection.
TEST_F(JournalWatcherTest, WaitingMatchesOverTheByteBoundDropTheOldestWithOneEvent) {
  cooltime_ = 0;
  Write({App("start")});
  conditions_ = {{"log.event.app", "2,Application,-1,-1,myapp"}};
  auto source = platform::EventLogFromFiles({journal_});
  ASSERT_TRUE(source.Ok()) << source.Err().Message();
  EventWatcherOptions o;
  o.source = std::shared_ptr<platform::EventLogSource>(std::move(*source));
  o.conditions = [this] { return conditions_; };
  o.agent_event = [this](EventTags tags, EventFields fields) { events_.push_back({tags, fields}); };
  o.waiting.bytes_per_name = 64 * 1024;
  watcher_ = std::make_unique<EventLogWatcher>(o);
  watcher_->ConditionPass();
  const std::string big(10 * 1024, 'x');
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<JournalEntry> fresh;
    for (int i = 0; i < 9; ++i) fresh.push_back(App(std::to_string(pass * 9 + i) + big));
    Write(fresh);
    watcher_->EventPass();
  }
  auto got = watcher_->GetMatchEventLog();
  ASSERT_FALSE(got.empty());
  EXPECT_LE(got.size(), 6u);  // 64 KiB hold at most six 10 KiB messages
  EXPECT_EQ(got.back().EventLog.Message, "26" + big);  // the newest stay
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].first.at("event"), "LogMatchDropped");
  EXPECT_EQ(events_[0].first.at("logfile"), "Application");
}

// journald starts a new file at every rotation and deletes old ones when it vacuums: the
// watcher reads on into the new file and lets go of the deleted one.
TEST_F(JournalWatcherTest, NewJournalFileInTheDirectoryIsReadAndAVacuumedOneClosed) {
  const std::string dir = dir_.File("journal");
  std::filesystem::create_directories(dir);
  const std::string first = dir + "/system.journal";
  const std::string second = dir + "/system@0001.journal";
  WriteTo(first, {App("boot")});
  auto source = platform::EventLogFromDirectory(dir);
  ASSERT_TRUE(source.Ok()) << source.Err().Message();
  Watch(std::move(*source), {{"log.event.app", "2,Application,-1,-1,myapp"}});
  watcher_->ConditionPass();
  WriteTo(first, {App("before the rotation")});
  watcher_->EventPass();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"before the rotation"}));
  WriteTo(second, {App("after the rotation 1"), App("after the rotation 2")});
  watcher_->EventPass();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"after the rotation 1", "after the rotation 2"}));
  std::filesystem::remove(first);
  WriteTo(second, {App("after the vacuum")});
  watcher_->EventPass();
  EXPECT_EQ(Messages(), (std::vector<std::string>{"after the vacuum"}));
  for (const auto& f : OpenFilesUnder(dir)) EXPECT_EQ(f.find("system.journal"), std::string::npos) << f;
  // A configuration without event-log conditions keeps no journal file open.
  conditions_.clear();
  watcher_->ConditionPass();
  EXPECT_TRUE(watcher_->Marks().empty());
  EXPECT_EQ(OpenFilesUnder(dir), std::vector<std::string>{});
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

// An agent stopped and started again: the journal entries written while it was down are
// examined once, none twice, also when the journal rotated while it was down and the
// file of the last entry examined was vacuumed.
TEST_F(JournalWatcherTest, RestartGoesOnFromTheSavedCursor) {
  const std::string dir = dir_.File("journal");
  std::filesystem::create_directories(dir);
  const std::string first = dir + "/system.journal";
  const std::string second = dir + "/system@0001.journal";
  state_path_ = dir_.File("logwatch.state");
  using Lines = std::vector<std::string>;
  auto start = [&] {
    watcher_.reset();
    auto source = platform::EventLogFromDirectory(dir);
    EXPECT_TRUE(source.Ok()) << source.Err().Message();
    if (!source) return Lines{"no journal"};
    Watch(std::move(*source), {{"log.event.app", "2,Application,-1,-1,myapp"}});
    watcher_->ConditionPass();
    watcher_->EventPass();
    watcher_->EventPass();
    return Messages();
  };
  WriteTo(first, {App("history")});
  EXPECT_EQ(start(), Lines{});
  WriteTo(first, {App("seen live")});
  watcher_->EventPass();
  EXPECT_EQ(Messages(), Lines{"seen live"});
  watcher_.reset();
  WriteTo(first, {App("down 1"), App("down 2")});
  EXPECT_EQ(start(), (Lines{"down 1", "down 2"}));
  EXPECT_EQ(start(), Lines{});
  watcher_.reset();
  WriteTo(first, {App("down 3")});
  EXPECT_EQ(start(), Lines{"down 3"});
  watcher_.reset();
  WriteTo(second, {App("down 4"), App("down 5")});
  std::filesystem::remove(first);
  EXPECT_EQ(start(), (Lines{"down 4", "down 5"}));
  EXPECT_EQ(start(), Lines{});
}

// What the state file holds that is of no use here is passed over with one line in the
// agent log: the log then starts at its newest entry, as on a first start.
TEST_F(JournalWatcherTest, UnusableSavedPositionStartsAtTheNewestEntry) {
  state_path_ = dir_.File("logwatch.state");
  struct Case {
    const char* name;
    std::string state;
    const char* logged;
  };
  const Case cases[] = {
      {"corrupt", "ostrel log watch state 1\nhost 00\nlog zz\nend\n", "not used"},
      {"another host", FormatWatchState(WatchState{"other-host", {}, {{"Application", "cursor:"}}}), "other-host"},
      {"no cursor of this journal", FormatWatchState(WatchState{"this-host", {}, {{"Application", "cursor:s=nonsense"}}}),
       "does not go on"},
      {"a record number", FormatWatchState(WatchState{"this-host", {}, {{"Application", "record:12"}}}),
       "does not go on"},
  };
  Write({App("history")});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ostrel::testing::WriteFile(state_path_, c.state);
    ostrel::testing::LogCapture log;
    Open({{"log.event.app", "2,Application,-1,-1,myapp"}});
    watcher_->ConditionPass();
    watcher_->EventPass();
    EXPECT_TRUE(Messages().empty());
    Write({App("after")});
    watcher_->EventPass();
    EXPECT_EQ(Messages(), std::vector<std::string>{"after"});
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    auto written = ReadWatchState(state_path_);
    ASSERT_TRUE(written) << written.Err().Message();
    EXPECT_EQ(written->Host, "this-host");
    ASSERT_EQ(written->Logs.size(), 1u);
    EXPECT_EQ(written->Logs[0].Position.rfind("cursor:s=", 0), 0u) << written->Logs[0].Position;
  }
}

// A Windows event log as recorded: numbered records, the numbers the log's own. The
// record-number logic of the host's source (event_record_range.h), on records held here.
class RecordedLog final : public platform::EventLogSource {
 public:
  Result<std::uint32_t> NewestRecordNumber(const std::string&) override {
    return platform::NewestRecordOf(Oldest(), Count());
  }
  Result<platform::EventLogScan> Scan(const std::string& log, std::uint32_t after, std::size_t limit,
                                      const platform::EventLogVisitor& visit) override {
    platform::EventLogScan scan;
    const auto anchor = platform::AnchorMark(after, Oldest(), Count());
    scan.lost = anchor.lost;
    scan.cleared = anchor.cleared;
    scan.last = anchor.after;
    std::size_t examined = 0;
    for (const auto& [number, message] : records) {
      if (!platform::RecordIsAfter(number, scan.last) || examined >= limit) continue;
      EventLogRecord e = Event(1, 7, "disk", message);
      e.Logfile = log;
      e.RecordNumber = number;
      scan.last = number;
      ++examined;
      if (!visit(e)) break;
    }
    scan.left = platform::RecordsAfter(scan.last, platform::NewestRecordOf(Oldest(), Count()));
    return scan;
  }
  // Record number -> message, oldest first.
  std::vector<std::pair<std::uint32_t, std::string>> records;

 private:
  std::uint32_t Oldest() const { return records.empty() ? 0 : records.front().first; }
  std::uint32_t Count() const { return static_cast<std::uint32_t>(records.size()); }
};

// The record number of a Windows event log is its position across restarts: records
// written while the agent was down are read once; a log cleared or overwritten while it
// was down is read from its oldest record, with what was missed said in one event.
TEST(EventLogWatcherRestart, RecordNumbersGoOnAcrossARestart) {
  using Records = std::vector<std::pair<std::uint32_t, std::string>>;
  struct Case {
    const char* name;
    Records while_down;  // the log as it stands at the restart
    std::vector<std::string> reported;
    const char* lost_event;  // "" for none
  };
  const Case cases[] = {
      {"written while down", {{1, "old"}, {2, "seen"}, {3, "down 1"}, {4, "down 2"}}, {"down 1", "down 2"}, ""},
      {"nothing new", {{1, "old"}, {2, "seen"}}, {}, ""},
      {"cleared and written again", {{1, "after the clear"}}, {"after the clear"}, "Cleared"},
      {"overwritten past the mark", {{9, "ninth"}, {10, "tenth"}}, {"ninth", "tenth"}, "Lost"},
      {"across the counter's wrap",
       {{0xFFFFFFFEu, "old"}, {0xFFFFFFFFu, "seen"}, {0u, "wrapped 1"}, {1u, "wrapped 2"}},
       {"wrapped 1", "wrapped 2"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ostrel::testing::TempDir dir;
    auto log = std::make_shared<RecordedLog>();
    log->records = {{1, "old"}};
    if (std::string(c.name) == "across the counter's wrap") log->records = {{0xFFFFFFFEu, "old"}};
    std::vector<std::pair<EventTags, EventFields>> events;
    auto make = [&] {
      EventWatcherOptions o;
      o.source = log;
      o.conditions = [] { return std::map<std::string, std::string>{{"log.event.a", "1,System,-1,-1,disk"}}; };
      o.agent_event = [&](EventTags t, EventFields f) { events.push_back({t, f}); };
      o.state_path = dir.File("logwatch.state");
      o.host_name = [] { return std::string("this-host"); };
      o.state_interval = std::chrono::milliseconds(0);
      o.cooltime_ms = [] { return std::int64_t{0}; };
      return std::make_unique<EventLogWatcher>(o);
    };
    auto messages = [](EventLogWatcher& w) {
      std::vector<std::string> out;
      for (auto& m : w.GetMatchEventLog()) out.push_back(m.EventLog.Message);
      return out;
    };
    auto before = make();
    before->ConditionPass();
    log->records.push_back({log->records.back().first + 1, "seen"});
    before->EventPass();
    EXPECT_EQ(messages(*before), std::vector<std::string>{"seen"});
    before.reset();
    log->records = c.while_down;
    auto after = make();
    after->ConditionPass();
    after->EventPass();
    after->EventPass();
    EXPECT_EQ(messages(*after), c.reported);
    bool lost = false;
    for (auto& [tags, fields] : events) {
      if (tags["event"] != "LogEventLost") continue;
      lost = true;
      EXPECT_NE(std::string(c.lost_event), "");
      if (std::string(c.lost_event) == "Cleared") {
        EXPECT_TRUE(std::get<bool>(fields["Cleared"]));
      }
      if (std::string(c.lost_event) == "Lost") {
        EXPECT_EQ(std::get<std::int64_t>(fields["Lost"]), 6);
      }
    }
    EXPECT_EQ(lost, std::string(c.lost_event) != "");
  }
}

// The two watchers share the state file: each writes its own lines and keeps the other's.
TEST(WatchStateParts, EachWatcherKeepsTheOthersLines) {
  ostrel::testing::TempDir dir;
  const std::string path = dir.File("logwatch.state");
  const SavedFile file{"/var/log/a.log", "/var/log/a.log", {1, 2}, 30, "head"};
  const SavedLog log{"System", "record:41"};
  ASSERT_FALSE(WriteWatchStatePart(path, WatchStatePart::kFiles, WatchState{"h", {file}, {}}));
  ASSERT_FALSE(WriteWatchStatePart(path, WatchStatePart::kLogs, WatchState{"h", {}, {log}}));
  EXPECT_EQ(*ReadWatchState(path), (WatchState{"h", {file}, {log}}));
  ASSERT_FALSE(WriteWatchStatePart(path, WatchStatePart::kFiles, WatchState{"h", {}, {}}));
  EXPECT_EQ(*ReadWatchState(path), (WatchState{"h", {}, {log}}));
  // Lines another host wrote are not kept.
  ASSERT_FALSE(WriteWatchStatePart(path, WatchStatePart::kFiles, WatchState{"other", {file}, {}}));
  EXPECT_EQ(*ReadWatchState(path), (WatchState{"other", {file}, {}}));
}

}  // namespace
}  // namespace ostrel::osinfo
