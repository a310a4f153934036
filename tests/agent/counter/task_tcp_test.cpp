// The TCP port task.
#include "agent/counter/task_tcp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "lang/pack/sm_tcp_perf_pack.h"
#include "platform/tcp.h"

namespace ostrel::counter {
namespace {

// A port nothing listens on: one just closed.
int ClosedPort() {
  auto l = platform::ListenTcp("127.0.0.1", 0);
  int port = (*l)->Port();
  (*l)->Close();
  return port;
}

TEST(TaskTcp, CheckEntries) {
  auto listener = platform::ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  int open = (*listener)->Port();
  int closed = ClosedPort();
  struct Case {
    std::string entry;
    TcpPerfInfo want;
  } cases[] = {
      {"tcp://127.0.0.1:" + std::to_string(open), {open, true}},
      {"tcp://localhost:" + std::to_string(closed), {closed, false}},
      {"udp://host:53", {0, true}},
      {"http://127.0.0.1:" + std::to_string(open), {0, true}},
      {"tcp//127.0.0.1", {0, false}},  // fewer than three parts
      {"", {0, false}},
      {"tcp://127.0.0.1:http", {0, false}},  // port 0 does not answer
      // Wrapped into range this would reach the open port; it is never dialled.
      {"tcp://127.0.0.1:" + std::to_string(open + 65536), {0, false}},
  };
  for (const auto& c : cases) {
    TcpPerfInfo got = GetCheckTCP(c.entry, std::chrono::seconds(5));
    EXPECT_EQ(got.Port, c.want.Port) << c.entry;
    EXPECT_EQ(got.IsAlive, c.want.IsAlive) << c.entry;
  }
}

TEST(TaskTcp, OnePortPerEntry) {
  auto listener = platform::ListenTcp("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  int open = (*listener)->Port();
  TaskTCP task([&] {
    return std::map<std::string, std::string>{{"web", "tcp://127.0.0.1:" + std::to_string(open)},
                                              {"dns", "udp://127.0.0.1:53"}};
  });
  EXPECT_EQ(task.interval(), 20);
  auto pack = task.process(2, 3, 4, 5);
  ASSERT_NE(pack, nullptr);
  auto* tcp = dynamic_cast<SMTCPPerfPack*>(pack.get());
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->Pcode, 3);
  ASSERT_EQ(tcp->Ports.size(), 2u);
  // Slots follow the keys' order: "dns" before "web".
  EXPECT_EQ(tcp->Ports[0], (TCPPortPerf{0, true}));
  EXPECT_EQ(tcp->Ports[1], (TCPPortPerf{open, true}));
}

// Unreachable entries each take their whole time-out: the plan must fit every one of them
// into the task's limit (less the margin), with a bounded number of threads.
TEST(TaskTcp, PlanFitsEveryEntryIntoTheTaskLimit) {
  using std::chrono::milliseconds;
  struct Case {
    std::size_t entries;
    std::int64_t limit;
    std::size_t workers;
    milliseconds timeout;
  } cases[] = {
      {0, 30, 0, milliseconds(0)},
      {1, 30, 1, milliseconds(21000)},
      {16, 30, 16, milliseconds(21000)},
      {17, 30, 17, milliseconds(21000)},  // 16 at once would need two rounds of 21 s
      {40, 60, 20, milliseconds(21000)},  // two rounds fit into 58 s
      {1000, 30, 64, milliseconds(28000 / 16)},
      {10, 5, 10, milliseconds(3000)},
      {10, 0, 10, milliseconds(21000)},  // no limit: the full time-out
      {100000, 30, 64, kMinCheckTimeout},
  };
  for (const auto& c : cases) {
    const PortCheckPlan plan = PlanPortChecks(c.entries, c.limit);
    EXPECT_EQ(plan.workers, c.workers) << c.entries << " entries, limit " << c.limit;
    EXPECT_EQ(plan.timeout, c.timeout) << c.entries << " entries, limit " << c.limit;
    if (c.entries == 0 || c.limit <= 0 || plan.timeout == kMinCheckTimeout) continue;
    const std::size_t rounds = (c.entries + plan.workers - 1) / plan.workers;
    EXPECT_LE(plan.timeout * static_cast<long>(rounds), std::chrono::seconds(c.limit) - kCheckBudgetMargin)
        << c.entries << " entries, limit " << c.limit;
  }
}

// The run follows the plan: each check is given the planned time-out.
TEST(TaskTcp, ChecksGetTheirShareOfTheLimit) {
  std::map<std::string, std::string> entries;
  for (int i = 0; i < 40; ++i) entries["e" + std::to_string(100 + i)] = std::to_string(i);
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> given;
  TaskTCP task([&] { return entries; },
               [&](const std::string& entry, std::chrono::milliseconds timeout) {
                 std::lock_guard lock(mutex);
                 given.push_back(timeout);
                 return TcpPerfInfo{std::stoi(entry), false};
               },
               [] { return std::int64_t{30}; });
  auto pack = task.process(2, 3, 4, 5);
  auto* tcp = dynamic_cast<SMTCPPerfPack*>(pack.get());
  ASSERT_NE(tcp, nullptr);
  ASSERT_EQ(tcp->Ports.size(), 40u);
  ASSERT_EQ(given.size(), 40u);
  for (auto t : given) EXPECT_EQ(t, PlanPortChecks(40, 30).timeout);
}

// Many entries do not mean as many threads: at most kMaxConcurrentChecks checks run at
// once, and every entry still gets its slot in key order.
TEST(TaskTcp, ChecksRunBoundedInNumber) {
  std::map<std::string, std::string> entries;
  for (int i = 0; i < 1000; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "e%03d", i);
    entries[key] = std::to_string(i);
  }
  std::mutex mutex;
  std::condition_variable more;
  std::size_t running = 0, most = 0;
  TaskTCP task([&] { return entries; },
               [&](const std::string& entry, std::chrono::milliseconds) {
                 std::unique_lock lock(mutex);
                 most = std::max(most, ++running);
                 more.notify_all();
                 // Waits (briefly) for a check beyond the bound to start.
                 more.wait_for(lock, std::chrono::milliseconds(30),
                               [&] { return running > kMaxConcurrentChecks; });
                 --running;
                 return TcpPerfInfo{std::stoi(entry), true};
               });
  auto pack = task.process(2, 3, 4, 5);
  auto* tcp = dynamic_cast<SMTCPPerfPack*>(pack.get());
  ASSERT_NE(tcp, nullptr);
  EXPECT_LE(most, kMaxConcurrentChecks);
  EXPECT_GT(most, 1u);
  ASSERT_EQ(tcp->Ports.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(tcp->Ports[static_cast<std::size_t>(i)].Port, i);
}

}  // namespace
}  // namespace ostrel::counter
