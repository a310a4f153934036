// The log file watcher on real files in a temporary directory, passes driven by the test
// and the clock stepped by it.
#include "osinfo/logwatch/file_log_watcher.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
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
    o.mono_ms = [this] { return mono_; };
    o.local_time = platform::UtcTime;
    o.conditions = [this] { return conf_; };
    o.line_limit = [this] { return limit_; };
    o.agent_event = [this](EventTags t, EventFields f) { events_.push_back({std::move(t), std::move(f)}); };
    o.max_waiting = max_waiting_;
    o.max_waiting_bytes = max_waiting_bytes_;
    o.max_open = max_open_;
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
  std::int64_t mono_ = 1'000'000;
  std::int64_t limit_ = 1000;
  std::size_t max_waiting_ = 10000;
  std::size_t max_waiting_bytes_ = 4 * 1024 * 1024;
  std::size_t max_open_ = 256;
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
  EXPECT_EQ(Reported(), (Lines{"one", "two", ""}));  // "three" waits for its line feed
  Append(log_, "\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"three"}));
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
  // The old day's file is still followed, and the new day's is read from its start.
  EXPECT_EQ(Reported(), (Lines{"late", "first"}));
  auto detected = EventsNamed("LogFileDetected");
  ASSERT_EQ(detected.size(), 2u);
  EXPECT_EQ(detected[1].tags["logfile"], tomorrow);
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

// Long lines nobody collects are bounded by bytes too, not only by count.
TEST_F(FileWatcherTest, WaitingLongLinesAreBoundedByBytesOldestDropped) {
  max_waiting_bytes_ = 3 * 1024 + 3 * log_.size();
  FileLogWatcher watcher(Options());
  WriteFile(log_, "");
  conf_["log.file.t.c"] = "1," + log_ + ",";
  watcher.ConditionPass();
  watcher.ReadPass();
  for (char c : std::string("abcdef")) Append(log_, std::string(1024, c) + "\n");
  watcher.ReadPass();
  Lines got;
  for (auto& e : watcher.GetNewLogEvents()) got.push_back(e.LogContent.substr(0, 1));
  EXPECT_EQ(got, (Lines{"d", "e", "f"}));
  auto dropped = EventsNamed("LogMatchDropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(std::get<std::int64_t>(dropped[0].fields["ByteLimit"]), static_cast<std::int64_t>(max_waiting_bytes_));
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

TEST_F(FileWatcherTest, FileAppearingLaterIsReadFromItsStartAndVanishingIsSkipped) {
  Watch("1," + log_ + ",");
  EXPECT_TRUE(EventsNamed("LogFileDetected").empty());
  WriteFile(log_, "existing\n");
  watcher_.ReadPass();
  Append(log_, "new\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"existing", "new"}));
  std::filesystem::remove(log_);
  watcher_.ReadPass();
  EXPECT_TRUE(EventsNamed("LogFileError").empty());
  WriteFile(log_, "again\n");  // a different file: read from its start
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"again"}));
}

// A line is reported once whole, however the writer split it, and a last line without
// its line feed is reported as it stands only once it can no longer grow.
TEST_F(FileWatcherTest, UnterminatedLastLineIsHeldUntilItsLineFeed) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",");
  Append(log_, "ERR par");
  watcher_.ReadPass();
  EXPECT_TRUE(Reported().empty());
  Append(log_, "t one\nERR two\r");
  watcher_.ReadPass();
  Append(log_, "\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"ERR part one", "ERR two"}));
}

TEST_F(FileWatcherTest, HeldLastLineIsReportedWhenIdleRotatedOrTruncated) {
  struct Case {
    const char* name;
    std::function<void(FileLogWatcher&)> after_tail;
  };
  const Case cases[] = {
      {"quiet for several seconds", [&](FileLogWatcher&) { mono_ += 5000; }},
      {"renamed away and deleted",
       [&](FileLogWatcher& watcher) {
         std::filesystem::rename(log_, log_ + ".1");
         WriteFile(log_, "");
         watcher.ReadPass();
         std::filesystem::remove(log_ + ".1");
       }},
      {"truncated", [&](FileLogWatcher&) { std::filesystem::resize_file(log_, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(log_, "");
    FileLogWatcher watcher(Options());
    conf_ = {{"log.file.t.c", "1," + log_ + ","}};
    watcher.ConditionPass();
    watcher.ReadPass();
    auto reported = [&] {
      Lines got;
      for (auto& e : watcher.GetNewLogEvents()) got.push_back(e.LogContent);
      return got;
    };
    Append(log_, "whole\nstill being writ");
    watcher.ReadPass();
    mono_ += 4000;
    watcher.ReadPass();
    EXPECT_EQ(reported(), (Lines{"whole"}));
    c.after_tail(watcher);
    watcher.ReadPass();
    EXPECT_EQ(reported(), (Lines{"still being writ"}));
    watcher.ReadPass();
    EXPECT_TRUE(reported().empty());
  }
}

// UTF-16 text as the bytes of a file, little- or big-endian.
std::string Utf16(std::u16string_view text, bool big_endian) {
  std::string out;
  for (char16_t u : text) {
    const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out += big_endian ? hi : lo;
    out += big_endian ? lo : hi;
  }
  return out;
}

// Lines of other encodings, as their bytes stand in real files: a pattern's `.` crosses
// what is not UTF-8, and what is reported is the UTF-8 text that was matched.
TEST_F(FileWatcherTest, LinesInOtherEncodingsAreMatchedAsUtf8) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* file;
    std::string bytes;
    Lines reported;
  };
  const Case cases[] = {
      {"latin1.log", "caf\xE9 ERROR here\nfine\n", {"caf" + fffd + " ERROR here"}},
      {"cp949.log", "\xBF\xC0\xB7\xF9: ERROR disk\r\n", {fffd + fffd + fffd + fffd + ": ERROR disk"}},
      {"utf8-mark.log", "\xEF\xBB\xBF" "ERROR first\nok\n", {"ERROR first"}},
      {"utf16le.log", Utf16(u"\uFEFFERROR \u00E9t\u00E9\r\nfine\n\U0001F600 ERROR\n", false),
       {"ERROR \xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80 ERROR"}},
      {"utf16be.log", Utf16(u"\uFEFFERROR \u00E9t\u00E9\r\nfine\n\U0001F600 ERROR\n", true),
       {"ERROR \xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80 ERROR"}},
  };
  Watch("1," + dir_.File("*.log") + ",^.*ERROR");
  for (const Case& c : cases) WriteFile(dir_.File(c.file), c.bytes);
  watcher_.ReadPass();
  std::map<std::string, Lines> got;
  for (auto& e : watcher_.GetNewLogEvents()) got[e.FilePath].push_back(e.LogContent);
  for (const Case& c : cases) EXPECT_EQ(got[dir_.File(c.file)], c.reported) << c.file;
}

// A UTF-16 file written in pieces that split a code unit and a surrogate pair: each line
// is read once and whole, and the watcher that started at the file's end does not take
// the rest of a line for a line.
TEST_F(FileWatcherTest, Utf16FileAppendedInPiecesSplittingCharacters) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const std::string path = dir_.File(big ? "be.log" : "le.log");
    WriteFile(path, Utf16(u"\uFEFFold\nhalf of a li", big));
    FileLogWatcher watcher(Options());
    conf_ = {{"log.file.t.c", "1," + path + ",ERROR"}};
    watcher.ConditionPass();
    watcher.ReadPass();
    auto reported = [&] {
      Lines got;
      for (auto& e : watcher.GetNewLogEvents()) got.push_back(e.LogContent);
      return got;
    };
    const std::string rest = Utf16(u"ne ERROR\nERROR one\nERROR tw\U0001F600o\n", big);
    const std::size_t split_unit = rest.find(Utf16(u"w", big)) + 1;    // inside the unit of 'w'
    const std::size_t split_pair = rest.find(Utf16(u"\U0001F600", big)) + 2;  // between the surrogates
    Append(path, rest.substr(0, split_unit));
    watcher.ReadPass();
    EXPECT_EQ(reported(), (Lines{"ERROR one"}));
    Append(path, rest.substr(split_unit, split_pair - split_unit));
    watcher.ReadPass();
    EXPECT_TRUE(reported().empty());
    Append(path, rest.substr(split_pair));
    watcher.ReadPass();
    EXPECT_EQ(reported(), (Lines{"ERROR tw\xF0\x9F\x98\x80o"}));
  }
}

// The line limit counts decoded lines and leaves the position between two of them, and
// the line it reports as the last one read is UTF-8 text.
TEST_F(FileWatcherTest, Utf16LineLimitGoesOnAtTheNextLine) {
  limit_ = 2;
  WriteFile(log_, Utf16(u"\uFEFF", true));
  Watch("1," + log_ + ",");
  Append(log_, Utf16(u"\u00E91\n\u00E92\n\u00E93\n\u00E94\n\u00E95\n", true));
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"\xC3\xA9" "1", "\xC3\xA9" "2"}));
  auto skipped = EventsNamed("LogFileSkipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(std::get<std::string>(skipped[0].fields["LastLog"]), "\xC3\xA9" "2");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"\xC3\xA9" "3", "\xC3\xA9" "4"}));
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"\xC3\xA9" "5"}));
}

// The held part of a UTF-16 line is kept in bytes of the file: after a restart the line is
// read again from its start, whole.
TEST_F(FileWatcherTest, Utf16LineHeldAtARestartIsReadWholeAfterIt) {
  const std::string state = dir_.File("logwatch.state");
  FileWatcherOptions o = Options();
  o.state_path = state;
  o.host_name = [] { return std::string("this-host"); };
  o.state_interval = std::chrono::milliseconds(0);
  conf_ = {{"log.file.t.c", "1," + log_ + ",ERROR"}};
  WriteFile(log_, Utf16(u"\uFEFFhistory\n", false));
  {
    FileLogWatcher first(o);
    first.ConditionPass();
    first.ReadPass();
    Append(log_, Utf16(u"ERROR \u00E9crit \u00E0 mo", false));
    first.ReadPass();
    EXPECT_TRUE(first.GetNewLogEvents().empty());
  }
  Append(log_, Utf16(u"iti\u00E9\n", false));
  FileLogWatcher second(o);
  second.ConditionPass();
  second.ReadPass();
  Lines got;
  for (auto& e : second.GetNewLogEvents()) got.push_back(e.LogContent);
  EXPECT_EQ(got, (Lines{"ERROR \xC3\xA9" "crit \xC3\xA0 moiti\xC3\xA9"}));
}

// The watcher started inside a line: the rest of that line is not a line.
TEST_F(FileWatcherTest, LineBegunBeforeTheFirstLookIsNotReportedAsAFragment) {
  WriteFile(log_, "old\nhalf a li");
  Watch("1," + log_ + ",");
  Append(log_, "ne\nnew\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"new"}));
}

// A writer far ahead at the rename: the old file is read to its end over several passes
// while the new one is read from its start, and lines written to the old file after the
// rename (a writer that reopens late) are still reported.
TEST_F(FileWatcherTest, RenamedFileIsDrainedPastOneBatchAndLateWritesAreReported) {
  limit_ = 10;
  WriteFile(log_, "");
  Watch("1," + log_ + ",");
  std::string old_text;
  for (int i = 1; i <= 35; ++i) old_text += "a" + std::to_string(i) + "\n";
  Append(log_, old_text);
  std::filesystem::rename(log_, log_ + ".1");
  WriteFile(log_, "b1\nb2\n");
  Lines got;
  for (int pass = 0; pass < 6; ++pass) {
    watcher_.ReadPass();
    for (auto& l : Reported()) got.push_back(l);
  }
  Append(log_ + ".1", "a36 late\n");
  watcher_.ReadPass();
  for (auto& l : Reported()) got.push_back(l);
  Lines want;
  for (int i = 1; i <= 35; ++i) want.push_back("a" + std::to_string(i));
  want.push_back("a36 late");
  want.push_back("b1");
  want.push_back("b2");
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

// A renamed file is let go once read to its end and quiet for a few passes.
TEST_F(FileWatcherTest, RenamedFileIsLetGoOnceQuiet) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",");
  std::filesystem::rename(log_, log_ + ".1");
  WriteFile(log_, "");
  for (int pass = 0; pass < 8; ++pass) watcher_.ReadPass();
  Append(log_ + ".1", "too late\n");
  watcher_.ReadPass();
  EXPECT_TRUE(Reported().empty());
}

// A new wildcard match is read from its start; a file renamed inside the set is the
// same file and is not read again.
TEST_F(FileWatcherTest, WildcardSetReadsNewFilesFromTheStartAndRenamesOnce) {
  const std::string a = dir_.File("app-a.log");
  WriteFile(a, "old\n");
  Watch("1," + dir_.File("app-*.log") + ",");
  Append(a, "a1\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"a1"}));
  WriteFile(dir_.File("app-b.log"), "b1\n");
  std::filesystem::rename(a, dir_.File("app-c.log"));
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"b1"}));
  Append(dir_.File("app-c.log"), "a2\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"a2"}));
}

// Emptied and written again past the old position between two passes: read again from
// the start, not from the middle.
TEST_F(FileWatcherTest, FileRewrittenPastItsPositionWithinOnePassIsReadFromTheStart) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",");
  Append(log_, "2026-12-16 first run line 1\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"2026-12-16 first run line 1"}));
  WriteFile(log_, "2026-12-17 second run line 1\n2026-12-17 second run line 2\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"2026-12-17 second run line 1", "2026-12-17 second run line 2"}));
}

// One file under two configured names: each name's conditions apply, and a line that
// both take is reported once for each.
TEST_F(FileWatcherTest, OneFileUnderTwoNamesIsMatchedForEach) {
  WriteFile(log_, "");
  conf_["log.file.t.wild"] = "2," + dir_.File("app.*") + ",ERR|WARN";
  Watch("1," + log_ + ",ERR", "log.file.t.exact");
  Append(log_, "ERR one\nWARN two\nINFO three\n");
  watcher_.ReadPass();
  std::multiset<std::pair<int, std::string>> got;
  for (auto& e : watcher_.GetNewLogEvents()) got.insert({e.Severity, e.LogContent});
  EXPECT_EQ(got, (std::multiset<std::pair<int, std::string>>{{1, "ERR one"}, {2, "ERR one"}, {2, "WARN two"}}));
}

// A FIFO at a watched path is not opened for reading (that would wait for a writer for
// ever and stop every other file); it is reported once and the other files go on.
TEST_F(FileWatcherTest, FifoIsReportedOnceAndDoesNotStopOtherFiles) {
  const std::string fifo = dir_.File("pipe.log");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(log_, "");
  conf_["log.file.t.fifo"] = "1," + fifo + ",";
  auto passes = std::async(std::launch::async, [&] {
    Watch("1," + log_ + ",");
    Append(log_, "still read\n");
    watcher_.ReadPass();
    watcher_.ReadPass();
  });
  if (passes.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "a reading pass waits on the FIFO";
    std::ofstream(fifo) << "x\n";  // lets a blocked open go
  }
  passes.get();
  EXPECT_EQ(Reported(), (Lines{"still read"}));
  auto errors = EventsNamed("LogFileError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].tags["logfile"], fifo);
  EXPECT_NE(std::get<std::string>(errors[0].fields["error"]).find("not a regular file"), std::string::npos);
}

// An error is reported once while its cause stays, again when the cause changes, and a
// file that becomes readable is read from where the rules say: from its end when it was
// there at the first pass.
TEST_F(FileWatcherTest, ErrorsAreReportedOncePerCauseAndRecoveryDoesNotReplayHistory) {
  std::filesystem::create_symlink(log_, log_);  // a loop: its status cannot be taken
  Watch("1," + log_ + ",");
  watcher_.ReadPass();
  watcher_.ReadPass();
  ASSERT_EQ(EventsNamed("LogFileError").size(), 1u);
  std::filesystem::remove(log_);
  ASSERT_EQ(::mkfifo(log_.c_str(), 0600), 0);
  watcher_.ReadPass();
  watcher_.ReadPass();
  EXPECT_EQ(EventsNamed("LogFileError").size(), 2u);
  std::filesystem::remove(log_);
  WriteFile(log_, "appeared later\n");
  watcher_.ReadPass();
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"appeared later"}));
  EXPECT_EQ(EventsNamed("LogFileError").size(), 2u);
}

TEST_F(FileWatcherTest, FileUnreadableAtTheFirstPassStartsAtItsEndOnceReadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads any file";
  WriteFile(log_, "history\n");
  std::filesystem::permissions(log_, std::filesystem::perms::none);
  Watch("1," + log_ + ",");
  watcher_.ReadPass();
  watcher_.ReadPass();
  EXPECT_EQ(EventsNamed("LogFileError").size(), 1u);
  EXPECT_EQ(EventsNamed("LogFileDetected").size(), 1u);
  std::filesystem::permissions(log_, std::filesystem::perms::owner_all);
  watcher_.ReadPass();
  Append(log_, "new\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"new"}));
}

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Quiet files are closed and opened again when they change; however many files are
// followed, at most max_open stay open after a pass.
TEST_F(FileWatcherTest, QuietFilesAreClosedAndTheOpenSetIsBounded) {
  max_open_ = 5;
  FileLogWatcher watcher(Options());
  for (int i = 0; i < 20; ++i) WriteFile(dir_.File("f" + std::to_string(i) + ".log"), "");
  conf_["log.file.t.c"] = "1," + dir_.File("f*.log") + ",";
  watcher.ConditionPass();
  const std::size_t before = OpenDescriptors();
  watcher.ReadPass();
  EXPECT_LE(OpenDescriptors(), before + 5);
  Append(dir_.File("f7.log"), "seven\n");
  watcher.ReadPass();
  for (int pass = 0; pass < 12; ++pass) watcher.ReadPass();
  EXPECT_EQ(OpenDescriptors(), before);
  Append(dir_.File("f7.log"), "seven again\n");
  watcher.ReadPass();
  Lines got;
  for (auto& e : watcher.GetNewLogEvents()) got.push_back(e.LogContent);
  EXPECT_EQ(got, (Lines{"seven", "seven again"}));
}

// A quiet file is closed; when it is then renamed away and written late, it is found
// again beside its old name by its identity.
TEST_F(FileWatcherTest, ClosedFileRenamedAwayIsFoundByIdentity) {
  WriteFile(log_, "");
  Watch("1," + log_ + ",");
  for (int pass = 0; pass < 12; ++pass) watcher_.ReadPass();
  std::filesystem::rename(log_, log_ + ".1");
  Append(log_ + ".1", "late\n");
  WriteFile(log_, "new\n");
  watcher_.ReadPass();
  EXPECT_EQ(Reported(), (Lines{"late", "new"}));
}

// A restart of the agent: lines written while it was down are read, a file rotated
// while it was down is read on from where it was and the new file from its start.
TEST_F(FileWatcherTest, RestartResumesWhereThePreviousRunStopped) {
  const std::string state = dir_.File("logwatch.state");
  auto options = [&] {
    FileWatcherOptions o = Options();
    o.state_path = state;
    o.host_name = [] { return std::string("this-host"); };
    o.state_interval = std::chrono::milliseconds(0);
    return o;
  };
  conf_ = {{"log.file.t.c", "1," + log_ + ","}};
  WriteFile(log_, "history\n");
  auto run = [&](const std::function<void()>& while_down) {
    while_down();
    FileLogWatcher watcher(options());
    watcher.ConditionPass();
    watcher.ReadPass();
    watcher.ReadPass();
    Lines got;
    for (auto& e : watcher.GetNewLogEvents()) got.push_back(e.LogContent);
    return got;
  };
  EXPECT_EQ(run([] {}), Lines{});
  EXPECT_EQ(run([&] { Append(log_, "down 1\nhalf"); }), (Lines{"down 1"}));
  EXPECT_EQ(run([&] {
              Append(log_, " line\ndown 2\n");
              std::filesystem::rename(log_, log_ + ".1");
              WriteFile(log_, "new file\n");
            }),
            (Lines{"half line", "down 2", "new file"}));
  EXPECT_EQ(run([&] { Append(log_, "down 3\n"); }), (Lines{"down 3"}));
}

TEST_F(FileWatcherTest, StateFromAnotherHostOrCorruptIsIgnoredWithALogLine) {
  const std::string state = dir_.File("logwatch.state");
  WriteFile(log_, "history\n");
  struct Case {
    const char* name;
    std::string text;
    const char* logged;
  };
  const Case cases[] = {
      {"corrupt", "ostrel log watch state 1\nhost 00\nfile zz\n", "not used"},
      {"another host", FormatWatchState(WatchState{"other-host", {}, {}}), "other-host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(state, c.text);
    ostrel::testing::LogCapture log;
    FileWatcherOptions o = Options();
    o.state_path = state;
    o.host_name = [] { return std::string("this-host"); };
    FileLogWatcher watcher(o);
    conf_ = {{"log.file.t.c", "1," + log_ + ","}};
    watcher.ConditionPass();
    watcher.ReadPass();
    Append(log_, "after\n");
    watcher.ReadPass();
    Lines got;
    for (auto& e : watcher.GetNewLogEvents()) got.push_back(e.LogContent);
    EXPECT_EQ(got, (Lines{"after"}));
    EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    auto rewritten = ReadWatchState(state);
    ASSERT_TRUE(rewritten) << rewritten.Err().Message();
    EXPECT_EQ(rewritten->Host, "this-host");
  }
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
