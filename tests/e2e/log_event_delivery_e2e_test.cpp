// Findings of the watchers end to end: the log event task, the transport and the
// development collector, for the cases where a single pack would break the session or a
// journal rotation would silence the event log watcher.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "agent/counter/task_log_event.h"
#include "collector/collector_fixture.h"
#include "e2e/reported_log_lines.h"
#include "lang/pack/sm_log_event_pack.h"
#include "net/transport_fixture.h"
#include "osinfo/logwatch/event_log_watcher.h"
#include "osinfo/logwatch/journal_fixture.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

using namespace std::chrono_literals;
using collector::testing::RunningCollector;
using json = nlohmann::json;

// Waits until `count` contents arrived (or 60 s), then a little longer for duplicates.
std::vector<std::string> WaitForContents(RunningCollector& collector, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && testing::ReportedLogLines(collector).size() < count)
    std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(300ms);
  return testing::ReportedLogLines(collector);
}

class LogEventDeliveryEndToEnd : public net::testing::TransportTest {
 protected:
  void Connect(RunningCollector& collector) {
    net::testing::ResetSecurityRecords(128, collector.license());
    SetConfig([&](config::Config& c) { c.OstrelPort = collector.port(); });
    transport_ = std::make_unique<net::Transport>(Options());
    transport_->StartNet();
  }
  void Send(std::unique_ptr<Pack> pack) { transport_->Send(2, std::move(pack)); }
  std::unique_ptr<net::Transport> transport_;
};

// 200 matching lines of 60 KiB (12 MiB) in one collection: one pack would be a frame over
// the server's 8 MiB limit and the server would close the session, losing all of them.
TEST_F(LogEventDeliveryEndToEnd, BurstOverTheFrameLimitArrivesWhole) {
  RunningCollector collector(128);
  Connect(collector);
  constexpr int kLines = 200;
  std::vector<osinfo::LogEvent> burst;
  for (int i = 0; i < kLines; ++i)
    burst.push_back({"/var/log/app.log", std::to_string(i) + " " + std::string(60 * 1024, 'E'), 1, "t", "E e:"});
  counter::TaskLogEvent task([&] { return std::exchange(burst, {}); },
                             [] { return std::vector<osinfo::EventLogMatch>{}; },
                             [&](std::unique_ptr<Pack> p) { Send(std::move(p)); });
  auto last = task.process(2, net::testing::kPcode, 1, 0);
  ASSERT_NE(last, nullptr);
  Send(std::move(last));
  auto got = WaitForContents(collector, kLines);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kLines));
  for (int i = 0; i < kLines; ++i) ASSERT_EQ(got[i].substr(0, got[i].find(' ')), std::to_string(i)) << i;
}

// journald rotates: the entries written into the new journal file reach the collector
// like those before the rotation.
TEST_F(LogEventDeliveryEndToEnd, JournalEntriesAfterARotationArrive) {
  if (ostrel::testing::JournalRemote().empty()) GTEST_SKIP() << "systemd-journal-remote is not installed";
  RunningCollector collector(128);
  Connect(collector);
  testing::TempDir dir;
  std::uint64_t usec = 1'700'000'000'000'000;
  auto write = [&](const std::string& file, const std::string& message) {
    ostrel::testing::AppendJournal(dir.File(file),
                                   {{{"MESSAGE", message}, {"PRIORITY", "3"}, {"SYSLOG_IDENTIFIER", "myapp"}}}, usec);
    usec += 1'000'000;
  };
  write("system.journal", "before the watcher");
  auto source = platform::EventLogFromDirectory(dir.path().string());
  ASSERT_TRUE(source.Ok()) << source.Err().Message();
  osinfo::EventWatcherOptions o;
  o.source = std::shared_ptr<platform::EventLogSource>(std::move(*source));
  o.conditions = [] { return std::map<std::string, std::string>{{"log.event.app", "3,Application,1,-1,myapp"}}; };
  osinfo::EventLogWatcher watcher(o);
  watcher.ConditionPass();
  counter::TaskLogEvent task([] { return std::vector<osinfo::LogEvent>{}; }, [&] { return watcher.GetMatchEventLog(); },
                             [&](std::unique_ptr<Pack> p) { Send(std::move(p)); });
  auto deliver = [&] {
    watcher.EventPass();
    if (auto pack = task.process(2, net::testing::kPcode, 1, 0)) Send(std::move(pack));
  };
  write("system.journal", "disk failing");
  deliver();
  write("system@0001.journal", "disk failed");
  deliver();
  auto got = WaitForContents(collector, 2);
  EXPECT_EQ(got, (std::vector<std::string>{"disk failing", "disk failed"}));
}

// The event log watcher stopped and started again (as with the agent's daily restart)
// while entries are written: each reaches the collector once.
TEST_F(LogEventDeliveryEndToEnd, JournalEntriesWrittenWhileTheWatcherWasDownArriveOnce) {
  if (ostrel::testing::JournalRemote().empty()) GTEST_SKIP() << "systemd-journal-remote is not installed";
  RunningCollector collector(128);
  Connect(collector);
  testing::TempDir dir;
  const std::string journal = dir.File("journal");
  std::filesystem::create_directories(journal);
  std::uint64_t usec = 1'700'000'000'000'000;
  auto write = [&](const std::string& message) {
    ostrel::testing::AppendJournal(journal + "/system.journal",
                                   {{{"MESSAGE", message}, {"PRIORITY", "3"}, {"SYSLOG_IDENTIFIER", "myapp"}}}, usec);
    usec += 1'000'000;
  };
  auto run = [&](const std::function<void(const std::function<void()>&)>& body) {
    auto source = platform::EventLogFromDirectory(journal);
    ASSERT_TRUE(source.Ok()) << source.Err().Message();
    osinfo::EventWatcherOptions o;
    o.source = std::shared_ptr<platform::EventLogSource>(std::move(*source));
    o.conditions = [] { return std::map<std::string, std::string>{{"log.event.app", "3,Application,1,-1,myapp"}}; };
    o.state_path = dir.File("logwatch.state");
    o.host_name = [] { return std::string("this-host"); };
    o.state_interval = 0ms;
    osinfo::EventLogWatcher watcher(o);
    watcher.ConditionPass();
    counter::TaskLogEvent task([] { return std::vector<osinfo::LogEvent>{}; },
                               [&] { return watcher.GetMatchEventLog(); },
                               [&](std::unique_ptr<Pack> p) { Send(std::move(p)); });
    body([&] {
      watcher.EventPass();
      if (auto pack = task.process(2, net::testing::kPcode, 1, 0)) Send(std::move(pack));
    });
  };
  write("before the watcher");
  run([&](const std::function<void()>& deliver) {
    write("seen live");
    deliver();
  });
  write("while down 1");
  write("while down 2");
  run([&](const std::function<void()>& deliver) {
    deliver();
    deliver();
  });
  auto got = WaitForContents(collector, 3);
  EXPECT_EQ(got, (std::vector<std::string>{"seen live", "while down 1", "while down 2"}));
}

}  // namespace
}  // namespace ostrel
