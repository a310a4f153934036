// The log file watcher on real files in a temporary directory, passes driven by the test
// and the clock stepped by it.
#include "osinfo/logwatch/file_log_watcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/local_time.h"
#include "util/log_capture.h"
#include "util/temp_dir.h"

namespace ostrel::osinfo {
namespace {

using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

constexpr std::int64_t kStart = 1'797'465'599'000;  // 2026-12-16 23:59:59 UTC

void Append(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << text;
}

struct AgentEvent {
  EventTags tags;
  EventFields fields;
};

class FileWatcherTest : public ::testing::Test {
 protected:
  FileWatcherOptions Options() {
    FileWatcherOptions o;
    o.now_ms = [this] { return now_; };
    o.local_time = platform::UtcTime;
    o.conditions = [this] { return conf_; };
    o.line_limit = [this] { return limit_; };
    o.agent_event = [this](EventTags t, EventFields f) { events_.push_back({std::move(t), std::move(f)}); };
    o.max_waiting = max_waiting_;
    return o;
  }
  // Configures one condition and runs the condition pass and the first reading pass.
  void Watch(const std::string& value, const std::string& key = "log.file.t1.c1") {
    conf_[key] = value;
    watcher_.ConditionPass();
    watcher_.ReadPass();
  }
  std::vector<std::string> Reported() {
    std::vector<std::string> out;
    for (auto& e : watcher_.GetNewLogEvents()) out.push_back(e.LogContent);
    return out;
  }
  std::vector<AgentEvent> EventsNamed(const std::string& name) {
    std::vector<AgentEvent> out;
    for (auto& e : events_)
      if (e.tags["event"] == name) out.push_back(e);
    return out;
  }

  TempDir dir_;
  std::string log_ = dir_.File("app.log");
  std::map<std::string, std::string> conf_;
  std::int64_t now_ = kStart;
  std::int64_t limit_ = 1000;
  std::size_t max_waiting_ = 10000;
  std::vector<AgentEvent> events_;
  FileLogWatcher watcher_{Options()};
};

using Lines = std::vector<std::string>;

TEST_F(FileWatcherTest, ExistingContentIsSkippedAndAppendedLinesAreReported) {
  WriteFile(log_, "before\n");
  Watch("5," + log_ + ",");
  auto detected = EventsNamed("LogFileDetected");
  ASSERT_EQ(detected.size(), 1u);
  EXPECT_EQ(detected[0].tags["logfile"], log_);
  EXPECT_EQ(std::get<std::int64_t>(detected[0].fields["Size"]), 7);
  EXPECT_EQ(std::get<std::string>(detected[0].fields["Mode"]).size(), 10u);
  EXPECT_NE(std::get<std::string>(detected[0].fields["ModTime"]).find("+0000"), std::string::npos);
  Append(log_, "one\ntwo\r\n\nthree");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"one", "two", "", "three"}));
  watcher_.ReadPass();
  EXPECT_TRUE(Reported().empty());
}

TEST_F(FileWatcherTest, EventsCarryTheFileSeverityTriggerAndTarget) {
  WriteFile(log_, "");
  Watch("7," + log_ + ",ERR,0,1,skip", "log.file.trig9.errs");
  Append(log_, "ERR disk\nERR skip me\nfine\n");
  watcher_.ReadPass();
  auto events = watcher_.GetNewLogEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (LogEvent{log_, "ERR disk", 7, "trig9", "ERR e:skip"}));
}

TEST_F(FileWatcherTest, RenameRotationReadsTheOldFileToItsEndFirst) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",");
  Append(log_, "a1\n");
  watcher_.ReadPass();
  Append(log_, "a2\na3\n");  // written just before the rename
  std::filesystem::rename(log_, log_ + ".1");
  WriteFile(log_, "b1\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"a1", "a2", "a3", "b1"}));
}

TEST_F(FileWatcherTest, RenameSeenBeforeTheNewFileExists) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",");
  Append(log_, "a1\n");
  std::filesystem::rename(log_, log_ + ".1");
  watcher_.ReadPass();          // the name is missing: the old file is still read
  Append(log_ + ".1", "a2\n");  // the writer had not reopened yet
  WriteFile(log_, "b1\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"a1", "a2", "b1"}));
}

TEST_F(FileWatcherTest, TruncatedFileIsReadAgainFromTheStart) {
  struct Case {
    const char* name;
    bool copy_first;
  };
  for (Case c : {Case{"copy-truncate", true}, Case{"truncate to a smaller size", false}}) {
    SCOPED_TRACE(c.name);
    WriteFile(log_, "");
    FileLogWatcher watcher(Options());
    conf_ = {{"log.file.t.c", "1," + log_ + ","}};
    watcher.ConditionPass();
    watcher.ReadPass();
    Append(log_, "long line one\nlong line two\n");
    watcher.ReadPass();
    if (c.copy_first)
      std::filesystem::copy_file(log_, log_ + ".1", std::filesystem::copy_options::overwrite_existing);
    std::filesystem::resize_file(log_, 0);
    Append(log_, "x1\nx2\n");
    watcher.ReadPass();
    Lines got;
    for (auto& e : watcher.GetNewLogEvents()) got.push_back(e.LogContent);
    EXPECT_EQ(got, (Lines{"long line one", "long line two", "x1", "x2"}));
  }
}

TEST_F(FileWatcherTest, DatedNameRollsOverAtMidnight) {
  const std::string today = dir_.File("app-20261216.log");
  const std::string tomorrow = dir_.File("app-20261217.log");
  WriteFile(today, "old\n");
  Watch("1," + dir_.File("app-%Y%m%d.log") + ",");
  Append(today, "late\n");
  now_ = kStart + 1500;  // 00:00:00.5 the next day
  WriteFile(tomorrow, "first\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"late"}));  // the old day's file is still followed
  auto detected = EventsNamed("LogFileDetected");
  ASSERT_EQ(detected.size(), 2u);
  EXPECT_EQ(detected[1].tags["logfile"], tomorrow);  // picked up at once, starting at its end
  Append(tomorrow, "next\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"next"}));
}

TEST_F(FileWatcherTest, LineLimitLeavesTheRestForTheNextPass) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",");
  std::string text;
  for (int i = 1; i <= 1500; ++i) text += "line " + std::to_string(i) + "\n";
  Append(log_, text);
  watcher_.ReadPass();
  Lines first = Reported();
  ASSERT_EQ(first.size(), 1000u);
  EXPECT_EQ(first.back(), "line 1000");
  auto skipped = EventsNamed("LogFileSkipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0].tags["logfile"], log_);
  EXPECT_EQ(std::get<std::int64_t>(skipped[0].fields["LineLimit"]), 1000);
  EXPECT_EQ(std::get<std::string>(skipped[0].fields["LastLog"]), "line 1000");
  EXPECT_EQ(std::get<std::string>(skipped[0].fields["Hint"]), "add log.skip.threshold=new line count");
  watcher_.ReadPass();
  Lines second = Reported();
  ASSERT_EQ(second.size(), 500u);
  EXPECT_EQ(second.front(), "line 1001");
  EXPECT_EQ(EventsNamed("LogFileSkipped").size(), 1u);
}

TEST_F(FileWatcherTest, RepeatTwoWithinTenSecondsReportsOnceAtTheSecondMatch) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",ERR,10,2");
  std::vector<std::pair<int, Lines>> steps;
  for (int second : {0, 5, 20}) {
    now_ = kStart + second * 1000;
    Append(log_, "ERR at " + std::to_string(second) + "\n");
    watcher_.ReadPass();
    steps.push_back({second, Reported()});
  }
  EXPECT_EQ(steps[0].second, Lines{});
  EXPECT_EQ(steps[1].second, (Lines{"ERR at 5"}));
  EXPECT_EQ(steps[2].second, Lines{});  // starts a new window
}

TEST_F(FileWatcherTest, RepeatOneReportsEveryLineOfTheSameMillisecond) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",ERR");  // Duration 0, Repeat 1
  Append(log_, "ERR a\nERR b\nERR c\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"ERR a", "ERR b", "ERR c"}));
}

TEST_F(FileWatcherTest, ExclusionRejectsMatchingLines) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",ERROR|WARN,0,1,heartbeat|ignored");
  Append(log_, "ERROR db down\nWARN heartbeat late\nINFO ok\nERROR ignored thing\nWARN disk 90%\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"ERROR db down", "WARN disk 90%"}));
}

TEST_F(FileWatcherTest, RefusedPatternDisablesOnlyItsCondition) {
  ostrel::testing::LogCapture log;
  WriteFile(log_, "");
  conf_["log.file.t.bad"] = "1," + log_ + ",(unclosed";
  conf_["log.file.t.backref"] = "1," + log_ + ",(a)\\1";  // backtracking only: RE2 refuses it
  Watch("1," + log_ + ",ok", "log.file.t.good");
  Append(log_, "ok line\n(unclosed\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"ok line"}));
  EXPECT_NE(log.Text().find("watchInc :"), std::string::npos);
}

TEST_F(FileWatcherTest, CatastrophicPatternStaysLinear) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",(a+)+$");
  Append(log_, std::string(5000, 'a') + "b\n" + std::string(30, 'a') + "\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{std::string(30, 'a')}));
}

TEST_F(FileWatcherTest, LongLinesKeepTheirFirst65536Bytes) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",");
  Append(log_, std::string(70000, 'x') + "\nshort\n");
  watcher_.ReadPass();
  Lines got = Reported();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string(65536, 'x'));
  EXPECT_EQ(got[1], "short");
}

TEST_F(FileWatcherTest, WaitingMatchesAreBoundedOldestDropped) {
  max_waiting_ = 5;
  FileLogWatcher watcher(Options());
  WriteFile(log_, "");
  conf_["log.file.t.c"] = "1," + log_ + ",";
  watcher.ConditionPass();
  watcher.ReadPass();
  for (int i = 1; i <= 8; ++i) Append(log_, std::string("m").append(std::to_string(i)).append("\n"));
  watcher.ReadPass();
  Lines got;
  for (auto& e : watcher.GetNewLogEvents()) got.push_back(e.LogContent);
  EXPECT_EQ(got, (Lines{"m4", "m5", "m6", "m7", "m8"}));
  auto dropped = EventsNamed("LogMatchDropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(dropped[0].fields["MatchLimit"]), 5);
}

TEST_F(FileWatcherTest, RemovedConditionGoesAndItsNameOnThePassAfter) {
  WriteFile(log_, "");
  conf_["log.file.t.a"] = "1," + log_ + ",A";
  Watch("1," + log_ + ",B", "log.file.t.b");
  EXPECT_EQ(watcher_.ConfiguredNames()[log_], (std::vector<std::string>{"a", "b"}));
  conf_.erase("log.file.t.a");
  watcher_.ConditionPass();
  EXPECT_EQ(watcher_.ConfiguredNames()[log_], (std::vector<std::string>{"b"}));
  conf_.clear();
  watcher_.ConditionPass();
  ASSERT_EQ(watcher_.ConfiguredNames().count(log_), 1u);
  EXPECT_TRUE(watcher_.ConfiguredNames()[log_].empty());
  watcher_.ConditionPass();
  EXPECT_EQ(watcher_.ConfiguredNames().count(log_), 0u);
  Append(log_, "A B\n");
  watcher_.ReadPass();
  EXPECT_TRUE(Reported().empty());
}

TEST_F(FileWatcherTest, FileAppearingLaterIsReadFromItsEndAndVanishingIsSkipped) {
  Watch("1," + log_ + ",");
  EXPECT_TRUE(EventsNamed("LogFileDetected").empty());
  WriteFile(log_, "existing\n");
  watcher_.ReadPass();
  Append(log_, "new\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"new"}));
  std::filesystem::remove(log_);
  watcher_.ReadPass();
  EXPECT_TRUE(EventsNamed("LogFileError").empty());
  WriteFile(log_, "again\n");  // a different file: read from its start
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"again"}));
}

// With nothing configured the reading thread passes once and then sleeps with no time
// limit; a condition configured later must wake it.
TEST(FileWatcherThreads, IdleReaderSleepsUntilAConditionIsConfigured) {
  using namespace std::chrono_literals;
  TempDir dir;
  const std::string log = dir.File("late.log");
  WriteFile(log, "");
  std::mutex m;
  std::map<std::string, std::string> conf;
  std::atomic<int> condition_passes{0};
  FileWatcherOptions o;
  o.conditions = [&] {
    ++condition_passes;
    std::lock_guard lock(m);
    return conf;
  };
  o.condition_interval = 10ms;
  o.read_interval = 10ms;
  FileLogWatcher watcher(o);
  watcher.Start();
  while (condition_passes < 10) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(watcher.ReadPasses(), 1u);
  {
    std::lock_guard lock(m);
    conf["log.file.t.c"] = "1," + log + ",ERR";
  }
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (watcher.ConfiguredNames().empty() || watcher.ReadPasses() < 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(5ms);
  }
  Append(log, "ERR late\n");
  std::vector<LogEvent> got;
  while (got.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    got = watcher.GetNewLogEvents();
  }
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].LogContent, "ERR late");
}

}  // namespace
}  // namespace ostrel::osinfo
