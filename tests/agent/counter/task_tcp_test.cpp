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

// Many entries do not mean as many threads: at most kMaxConcurrentChecks checks run at
// once, and every entry still gets its slot in key order.
TEST(TaskTcp, ChecksRunBoundedInNumber) {
  std::map<std::string, std::string> entries;
  for (int i = 0; i < 100; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "e%03d", i);
    entries[key] = std::to_string(i);
  }
  std::mutex mutex;
  std::condition_variable more;
  std::size_t running = 0, most = 0;
  TaskTCP task([&] { return entries; },
               [&](const std::string& entry) {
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
  ASSERT_EQ(tcp->Ports.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(tcp->Ports[static_cast<std::size_t>(i)].Port, i);
}

}  // namespace
}  // namespace ostrel::counter
