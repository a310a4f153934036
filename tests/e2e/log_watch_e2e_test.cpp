// Watched log files end to end: lines appended to a file reach the development collector
// in SMLogEventPack entries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "agent/counter/task_log_event.h"
#include "collector/collector_fixture.h"
#include "e2e/agent_process.h"
#include "e2e/reported_log_lines.h"
#include "lang/pack/sm_log_event_pack.h"
#include "net/transport_fixture.h"
#include "osinfo/logwatch/file_log_watcher.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using collector::testing::RunningCollector;
using json = nlohmann::json;

void AppendLine(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::binary | std::ios::app) << line << "\n";
}

// An agent home whose configuration reaches the collector and has one more line.
void WriteAgentConfiguration(testing::TempDir& home, RunningCollector& collector, const std::string& line) {
  std::ofstream(home.File("ostrel.conf")) << "license=" << collector.license()
                                          << "\nostrel.server.host=127.0.0.1\nostrel.server.port="
                                          << collector.port() << "\n" << line << "\n";
}

TEST(LogWatchEndToEnd, AgentReportsTheAppendedLinesOfAWatchedFile) {
  RunningCollector collector(128);
  testing::TempDir home;
  const std::string log = home.File("app.log");
  testing::WriteFile(log, "written before the agent started ERROR\n");
  WriteAgentConfiguration(home, collector, "log.file.trig1.errors=4," + log + ",ERROR|MARK");
  testing::AgentProcess agent(home.path().string(), "foreground");
  ASSERT_TRUE(collector.WaitForEvent("handshake", 0, 30s));
  // The watcher starts after the handshake: mark lines until one comes back, so that the
  // lines below are surely written after the watcher's first look at the file.
  bool marked = false;
  for (int i = 0; i < 120 && !marked; ++i) {
    AppendLine(log, "MARK " + std::to_string(i));
    marked = collector
                 .WaitFor(
                     [](const json& e) {
                       return e.value("event", "") == "pack" && e["pack"].value("code", 0) == 12293;
                     },
                     1s)
                 .has_value();
  }
  ASSERT_TRUE(marked);
  const std::vector<std::string> lines = {"ERROR disk /data is full", "INFO nothing to see",
                                          "ERROR  two  spaces\tand a tab", "ERROR last line"};
  for (const auto& line : lines) AppendLine(log, line);
  const std::vector<std::string> want = {lines[0], lines[2], lines[3]};
  std::vector<std::string> got;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    got.clear();
    for (auto& l : testing::ReportedLogLines(collector))
      if (l.rfind("MARK", 0) != 0) got.push_back(l);
    if (got.size() >= want.size()) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_EQ(got, want);
  for (const json& e : collector.Events()) {
    if (e.value("event", "") != "pack" || e["pack"].value("code", 0) != 12293) continue;
    const json& first = e["pack"]["fields"]["Events"][0];
    EXPECT_EQ(first["EventSource"], 1);
    EXPECT_EQ(first["Severity"], 4);
    EXPECT_EQ(first["FilePath"], log);
  }
}

// The agent stopped and started again while its log is written: what was written while it
// was down arrives after the restart, once, and what it had reported before is not sent
// again (the positions are kept every 5 s; the agent ran longer than that after them).
TEST(LogWatchEndToEnd, LinesWrittenWhileTheAgentWasDownArriveOnceAfterItsRestart) {
  RunningCollector collector(128);
  testing::TempDir home;
  const std::string log = home.File("app.log");
  testing::WriteFile(log, "");
  WriteAgentConfiguration(home, collector, "log.file.trig1.all=4," + log + ",");
  auto arrived = [&](const std::multiset<std::string>& want, std::chrono::seconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
      auto lines = testing::ReportedLogLines(collector);
      std::multiset<std::string> got(lines.begin(), lines.end());
      if (std::includes(got.begin(), got.end(), want.begin(), want.end())) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  };
  std::multiset<std::string> want;
  {
    testing::AgentProcess agent(home.path().string(), "foreground");
    ASSERT_TRUE(collector.WaitForEvent("handshake", 0, 30s));
    // The watcher starts after the handshake and starts a file present at its first look at
    // the file's end: mark until a mark comes back. Any mark will do: matches leave every
    // 5 s, so the one just written comes back within a second only when the watcher's
    // pass happens to fall just before the sending, which may not happen for minutes.
    auto any_mark = [&] {
      for (const auto& l : testing::ReportedLogLines(collector))
        if (l.rfind("MARK", 0) == 0) return true;
      return false;
    };
    bool marked = false;
    for (int i = 0; i < 120 && !marked; ++i) {
      AppendLine(log, "MARK " + std::to_string(i));
      for (int poll = 0; poll < 5 && !marked; ++poll) {
        std::this_thread::sleep_for(200ms);
        marked = any_mark();
      }
    }
    ASSERT_TRUE(marked) << testing::ReadFile(home.File("agent.out")) << testing::ReadFile(home.File("error.log"));
    for (const char* line : {"before the stop 1", "before the stop 2"}) {
      AppendLine(log, line);
      want.insert(line);
    }
    ASSERT_TRUE(arrived(want, 30s));
    std::this_thread::sleep_for(6s);  // the positions are written to the agent home
    agent.Stop();
  }
  for (int i = 1; i <= 5; ++i) {
    AppendLine(log, "while down " + std::to_string(i));
    want.insert("while down " + std::to_string(i));
  }
  testing::AgentProcess again(home.path().string(), "foreground");
  ASSERT_TRUE(arrived(want, 120s)) << "the lines written while the agent was down did not all arrive";
  AppendLine(log, "after the restart");
  want.insert("after the restart");
  ASSERT_TRUE(arrived(want, 30s));
  std::this_thread::sleep_for(300ms);  // anything sent twice would arrive now
  auto lines = testing::ReportedLogLines(collector);
  std::multiset<std::string> got;
  for (auto& l : lines)
    if (l.rfind("MARK", 0) != 0) got.insert(l);
  EXPECT_EQ(got, want);
}

class LogRotationEndToEnd : public net::testing::TransportTest {};

// A writer appends 200 lines a second and renames the file 100 times; the watcher, the
// log event task and the transport bring every line to the collector exactly once. Each
// rename waits for one reading pass begun after the previous one: the watcher looks once
// per pass, so two renames within one pass would hide the middle file.
TEST_F(LogRotationEndToEnd, EveryLineOnceAcrossAHundredRenames) {
  RunningCollector collector(128);
  net::testing::ResetSecurityRecords(128, collector.license());
  SetConfig([&](config::Config& c) { c.OstrelPort = collector.port(); });
  net::Transport transport(Options());
  transport.StartNet();

  testing::TempDir dir;
  const std::string log = dir.File("busy.log");
  testing::WriteFile(log, "");
  osinfo::FileWatcherOptions o;
  o.conditions = [&] { return std::map<std::string, std::string>{{"log.file.t.all", "1," + log + ","}}; };
  o.read_interval = 20ms;
  osinfo::FileLogWatcher watcher(o);
  watcher.Start();
  while (watcher.ReadPasses() < 2) std::this_thread::sleep_for(5ms);

  counter::TaskLogEvent task([&] { return watcher.GetNewLogEvents(); },
                             [] { return std::vector<osinfo::EventLogMatch>{}; });
  std::jthread sender([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (auto pack = task.process(2, net::testing::kPcode, 1, 0)) transport.Send(2, std::move(pack));
      std::this_thread::sleep_for(50ms);
    }
  });

  int written = 0;
  auto next_line = std::chrono::steady_clock::now();
  auto write_for = [&](std::chrono::milliseconds span) {
    auto end = std::chrono::steady_clock::now() + span;
    next_line = std::chrono::steady_clock::now();
    std::ofstream out(log, std::ios::binary | std::ios::app);
    while (std::chrono::steady_clock::now() < end) {
      out << "line " << ++written << "\n" << std::flush;  // one write per line
      next_line += 5ms;
      std::this_thread::sleep_until(next_line);
    }
  };
  for (int r = 1; r <= 100; ++r) {
    write_for(50ms);
    std::uint64_t passes = watcher.ReadPasses();
    std::filesystem::rename(log, log + "." + std::to_string(r));
    testing::WriteFile(log, "");
    while (watcher.ReadPasses() < passes + 2) std::this_thread::sleep_for(2ms);
  }
  write_for(50ms);

  std::vector<std::string> got;
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    got = testing::ReportedLogLines(collector);
    if (static_cast<int>(got.size()) >= written) break;
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(300ms);  // anything sent twice would arrive now
  got = testing::ReportedLogLines(collector);
  ASSERT_EQ(static_cast<int>(got.size()), written);
  for (int i = 0; i < written; ++i) ASSERT_EQ(got[i], "line " + std::to_string(i + 1)) << "at " << i;
}

// The hard cases of real hosts through the collector, each line exactly once: a burst of
// many batches written just before a rename, a line written to the renamed file after the
// rename, a line written in two pieces, a file that appears after the watcher started beside
// a pipe, and a file under two names (a line that both names' conditions match comes once
// for each).
TEST_F(LogRotationEndToEnd, BurstAtARenameLateAndSplitWritesAndALaterFile) {
  RunningCollector collector(128);
  net::testing::ResetSecurityRecords(128, collector.license());
  SetConfig([&](config::Config& c) { c.OstrelPort = collector.port(); });
  net::Transport transport(Options());
  transport.StartNet();

  testing::TempDir dir;
  const std::string log = dir.File("busy.log");
  testing::WriteFile(log, "old content\n");
  // A pipe among the files of a wildcard must not hold the reading thread.
  ASSERT_EQ(mkfifo(dir.File("pipe.extra").c_str(), 0600), 0);
  osinfo::FileWatcherOptions o;
  o.conditions = [&] {
    return std::map<std::string, std::string>{{"log.file.t.busy", "1," + log + ","},
                                              {"log.file.t.again", "3," + log + ",^after"},
                                              {"log.file.t.extra", "2," + dir.File("*.extra") + ","}};
  };
  o.read_interval = 20ms;
  o.line_limit = [] { return std::int64_t{100}; };
  osinfo::FileLogWatcher watcher(o);
  watcher.Start();
  while (watcher.ReadPasses() < 2) std::this_thread::sleep_for(5ms);

  counter::TaskLogEvent task([&] { return watcher.GetNewLogEvents(); },
                             [] { return std::vector<osinfo::EventLogMatch>{}; });
  std::jthread sender([&](std::stop_token stop) {
    while (!stop.stop_requested()) {
      if (auto pack = task.process(2, net::testing::kPcode, 1, 0)) transport.Send(2, std::move(pack));
      std::this_thread::sleep_for(50ms);
    }
  });

  std::multiset<std::string> want;
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    for (int i = 1; i <= 1000; ++i) {
      out << "burst " << i << "\n";
      want.insert("burst " + std::to_string(i));
    }
  }
  std::filesystem::rename(log, log + ".1");
  testing::WriteFile(log, "after rename\n");
  AppendLine(log + ".1", "late write");
  want.insert({"after rename", "after rename", "late write"});  // two names match the first
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    out << "split be" << std::flush;
    std::this_thread::sleep_for(100ms);  // several passes see half a line
    out << "gins here\n" << std::flush;
  }
  want.insert("split begins here");
  AppendLine(dir.File("new.extra"), "in a file that appeared later");
  want.insert("in a file that appeared later");

  std::multiset<std::string> got;
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    auto lines = testing::ReportedLogLines(collector);
    got = std::multiset<std::string>(lines.begin(), lines.end());
    if (got.size() >= want.size()) break;
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(300ms);  // anything sent twice would arrive now
  auto lines = testing::ReportedLogLines(collector);
  got = std::multiset<std::string>(lines.begin(), lines.end());
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace ostrel
