// Watched log files end to end: lines appended to a file reach the development collector
// in SMLogEventPack entries.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/counter/task_log_event.h"
#include "collector/collector_fixture.h"
#include "e2e/agent_process.h"
#include "lang/pack/sm_log_event_pack.h"
#include "net/transport_fixture.h"
#include "osinfo/logwatch/file_log_watcher.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using collector::testing::RunningCollector;
using json = nlohmann::json;

// Every LogContent of the SMLogEventPacks the collector has printed, in arrival order.
std::vector<std::string> ReportedLines(RunningCollector& collector) {
  std::vector<std::string> out;
  for (const json& e : collector.Events()) {
    if (e.value("event", "") != "pack" || e["pack"].value("code", 0) != 12293) continue;
    for (const json& ev : e["pack"]["fields"]["Events"])
      if (ev["LogContent"].is_string()) out.push_back(ev["LogContent"].get<std::string>());
  }
  return out;
}

void AppendLine(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::binary | std::ios::app) << line << "\n";
}

TEST(LogWatchEndToEnd, AgentReportsTheAppendedLinesOfAWatchedFile) {
  RunningCollector collector(128);
  testing::TempDir home;
  const std::string log = home.File("app.log");
  testing::WriteFile(log, "written before the agent started ERROR\n");
  {
    std::ofstream conf(home.File("ostrel.conf"));
    conf << "license=" << collector.license()
         << "\nostrel.server.host=127.0.0.1\nostrel.server.port=" << collector.port()
         << "\nlog.file.trig1.errors=4," << log << ",ERROR|MARK\n";
  }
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
    for (auto& l : ReportedLines(collector))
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
    got = ReportedLines(collector);
    if (static_cast<int>(got.size()) >= written) break;
    std::this_thread::sleep_for(100ms);
  }
  std::this_thread::sleep_for(300ms);  // anything sent twice would arrive now
  got = ReportedLines(collector);
  ASSERT_EQ(static_cast<int>(got.size()), written);
  for (int i = 0; i < written; ++i) ASSERT_EQ(got[i], "line " + std::to_string(i + 1)) << "at " << i;
}

}  // namespace
}  // namespace ostrel
