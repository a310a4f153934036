// The TCP port task.
#include "agent/counter/task_tcp.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace ostrel::counter
