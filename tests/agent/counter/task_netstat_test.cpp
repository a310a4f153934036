// The netstat task: states to keys, the counts, their life, the counting schedule.
#include "agent/counter/task_netstat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "lang/pack/tag_count_pack.h"
#include "lang/value/number_values.h"
#include "osinfo/pdh/rate_cache.h"
#include "util/clock.h"
#include "util/monotonic_clock.h"

namespace ostrel::counter {
namespace {

TEST(TaskNetstat, StateKeys) {
  const char* want[] = {"NETSTAT_UNKNOWN",    "NETSTAT_UNKNOWN",     "NETSTAT_LISTEN",    "NETSTAT_SYN_SENT",
                        "NETSTAT_SYN_RECV",   "NETSTAT_ESTABLISHED", "NETSTAT_FIN_WAIT1", "NETSTAT_FIN_WAIT2",
                        "NETSTAT_CLOSE_WAIT", "NETSTAT_CLOSING",     "NETSTAT_LAST_ACK",  "NETSTAT_TIME_WAIT",
                        "NETSTAT_UNKNOWN",    "NETSTAT_UNKNOWN"};
  for (std::uint32_t s = 0; s < 14; ++s) EXPECT_EQ(NetstatKey(s), want[s]) << s;
}

TEST(TaskNetstat, CountsByState) {
  auto counts = CountTcpStates(std::vector<std::uint32_t>{2, 5, 5, 2, 12});
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->at("NETSTAT_LISTEN"), 2);
  EXPECT_EQ(counts->at("NETSTAT_ESTABLISHED"), 2);
  EXPECT_EQ(counts->at("NETSTAT_UNKNOWN"), 1);
  auto failed = CountTcpStates(Result<std::vector<std::uint32_t>>(Error("read /proc/net/tcp6: gone")));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.Err().Message(), "read /proc/net/tcp6: gone");
}

TEST(TaskNetstat, CountingSchedule) {
  // The thread reads "now" before it sleeps and stamps the count with it. Starting with a
  // count at 0, the counts fall at 60, 70, 120, 130, 180 with the default interval.
  std::vector<std::int64_t> at;
  std::int64_t last = 0, clock = 0;
  for (int i = 0; i < 5; ++i) {
    std::int64_t start = clock;
    clock += NetstatSleepSeconds(start, last, 60);
    at.push_back(clock);
    last = start;
  }
  EXPECT_EQ(at, (std::vector<std::int64_t>{60, 70, 120, 130, 180}));
  EXPECT_EQ(NetstatSleepSeconds(100, 50, 60), 10);
  EXPECT_EQ(NetstatSleepSeconds(100, 95, 30), 25);
}

std::atomic<std::int64_t> g_ms{0};
std::int64_t FakeMs() { return g_ms.load(); }
std::atomic<std::int64_t> g_wall_ms{0};
std::int64_t FakeWallMs() { return g_wall_ms.load(); }

// The counts live 60 s of the monotonic clock; a step of the wall clock changes nothing.
TEST(TaskNetstat, PackFieldsFromTheCountsAndTheirLife) {
  g_ms = 1'800'000'000;
  g_wall_ms = 1'800'000'000'000;
  SetMonotonicClockSource(FakeMs);
  SetSysClockSource(FakeWallMs);
  ASSERT_FALSE(UpdateNetstat());
  TaskNetstat task;
  EXPECT_EQ(task.interval(), 60);
  task.Init();                                    // counts once itself; the counts below follow
  PublishNetstatCounts({{"NETSTAT_LISTEN", 4}});  // as the counting thread would
  auto pack = task.process(2, 11, 22, 33);
  ASSERT_NE(pack, nullptr);
  auto* t = dynamic_cast<TagCountPack*>(pack.get());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->Category, "sm_netstat");
  EXPECT_EQ(t->Pcode, 11);
  EXPECT_EQ(t->Size(), 12);
  for (const char* tag : {"oid", "oname", "ip", "public_ip"}) EXPECT_TRUE(t->Tags->ContainsKey(tag)) << tag;
  auto field = [&](const char* name) {
    auto v = std::dynamic_pointer_cast<DecimalValue>(t->Data->Get(name));
    return v ? v->Val : -1;
  };
  EXPECT_EQ(field("Server_Filedescriptors"), 0);
  EXPECT_EQ(field("netstat_Listen"), 4);
  EXPECT_EQ(field("netstat_Established"), 0);  // a state without sockets reads 0

  g_wall_ms += 3'600'000;  // the system time set an hour forward
  auto stepped = task.process(2, 11, 22, 33);
  auto* w = dynamic_cast<TagCountPack*>(stepped.get());
  EXPECT_EQ(std::dynamic_pointer_cast<DecimalValue>(w->Data->Get("netstat_Listen"))->Val, 4);

  g_ms += 61'000;  // the thread would have counted again; here nothing did
  auto stale = task.process(2, 11, 22, 33);
  auto* s = dynamic_cast<TagCountPack*>(stale.get());
  EXPECT_EQ(std::dynamic_pointer_cast<DecimalValue>(s->Data->Get("netstat_Listen"))->Val, 0);
  SetMonotonicClockSource(nullptr);
  SetSysClockSource(nullptr);
}

// A count in progress never shows: a pack reads either the whole old or the whole new
// counts, never the zeros of a count half done.
TEST(TaskNetstat, PacksReadWholeCounts) {
  TaskNetstat task;
  task.Init();  // its own count runs once here; the test's counts follow
  PublishNetstatCounts({{"NETSTAT_ESTABLISHED", 5}, {"NETSTAT_LISTEN", 3}});
  std::atomic<bool> stop{false};
  std::jthread counter([&] {
    while (!stop) PublishNetstatCounts({{"NETSTAT_ESTABLISHED", 5}, {"NETSTAT_LISTEN", 3}});
  });
  int torn = 0;
  for (int i = 0; i < 2000; ++i) {
    auto pack = task.process(2, 11, 22, 33);
    auto* t = dynamic_cast<TagCountPack*>(pack.get());
    auto value = [&](const char* name) {
      return std::dynamic_pointer_cast<DecimalValue>(t->Data->Get(name))->Val;
    };
    if (value("netstat_Established") != 5 || value("netstat_Listen") != 3) ++torn;
  }
  stop = true;
  EXPECT_EQ(torn, 0);
}

}  // namespace
}  // namespace ostrel::counter
