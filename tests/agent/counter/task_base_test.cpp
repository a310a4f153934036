// The base task: CPU with the idle correction, memory, page files, the first call.
#include "agent/counter/task_base.h"

#include <gtest/gtest.h>

#include "lang/pack/sm_base_pack.h"
#include "osinfo/pdh/fake_counters.h"
#include "osinfo/wmi/wmi.h"

namespace ostrel::counter {
namespace {

using ostrel::testing::FakeCounters;
using platform::CounterType;

// Idle should be 100 - user - system and is replaced by that only when it is more than 10 points
// off. With 20 and 10 the target is 70: 65 and 80 stay, while 50 and 81 become 70.
TEST(TaskBase, IdleCorrection) {
  struct Case {
    float user, system, idle, want;
  } cases[] = {{20, 10, 50, 70}, {20, 10, 65, 65}, {0, 0, 0, 100}, {20, 10, 81, 70}, {20, 10, 80, 80}};
  for (const auto& c : cases) {
    CpuWindow w;
    w.User = c.user;
    w.System = c.system;
    w.Idle = c.idle;
    CorrectIdle(w);
    EXPECT_FLOAT_EQ(w.Idle, c.want) << c.user << " " << c.system << " " << c.idle;
  }
}

TEST(TaskBase, OneEntryPerProcessorWithTheSystemQueueLength) {
  FakeCounters fake;
  fake.Set("\\System\\Processor Queue Length", CounterType::kRawCount, 3);
  // User 20 and privileged 10 leave 70, and the reading of 50 is 20 points off, so the total is
  // corrected.
  fake.Set("\\Processor(_Total)\\% User Time", CounterType::kRawCount, 20);
  fake.Set("\\Processor(_Total)\\% Privileged Time", CounterType::kRawCount, 10);
  fake.Set("\\Processor(_Total)\\% Idle Time", CounterType::kRawCount, 50);
  fake.Set("\\Processor(2)\\% Idle Time", CounterType::kRawCount, 50);
  CpuUtil u = GetCPUUtil(4);
  EXPECT_FLOAT_EQ(u.Total.Idle, 70);
  EXPECT_FLOAT_EQ(u.Total.ProcessorQueueLength, 0);
  ASSERT_EQ(u.Cores.size(), 4u);
  // The system has one queue length; each processor entry carries it, while the total stays at 0.
  for (const auto& c : u.Cores) EXPECT_FLOAT_EQ(c.ProcessorQueueLength, 3);
  EXPECT_FLOAT_EQ(u.Cores[2].Idle, 50);  // no correction per processor
  // No counter was set for processor 1, so it reads as 0 and does not fail the call.
  EXPECT_FLOAT_EQ(u.Cores[1].Idle, 0);
  // One collection for every processor: the kernel's table is read once a run, not per counter.
  EXPECT_EQ(fake.collects, 1);
}

TEST(TaskBase, MemoryCountersComeFromOneCollection) {
  wmi::SetConnectedForTest(true);
  FakeCounters fake;
  fake.Set("\\Memory\\Pool Paged Bytes", CounterType::kRawCount, 4096);
  fake.Set("\\Memory\\Pool Nonpaged Bytes", CounterType::kRawCount, 8192);
  fake.Set("\\Memory\\Page Faults/sec", CounterType::kRawCount, 7);
  WinMemoryStat m = GetMemoryUsage();
  EXPECT_EQ(m.PoolPagedBytes, 4096);
  EXPECT_EQ(m.PoolNonpagedBytes, 8192);
  EXPECT_FLOAT_EQ(m.PageFaults, 7);
  EXPECT_EQ(fake.collects, 1);
}

TEST(TaskBase, PageFilesAddUpInBytes) {
  WinMemoryStat m;
  // Sizes come in megabytes: (1024 + 2048) * 1'048'576 = 3'221'225'472 bytes, which no longer fits
  // a signed 32-bit number.
  AddPageFiles({{1024, 100}, {2048, 412}}, m);
  EXPECT_EQ(m.SwapTotal, 3'221'225'472u);
  EXPECT_EQ(m.SwapUsed, 512u * 1048576);
  EXPECT_EQ(m.SwapFree, m.SwapTotal - m.SwapUsed);
  EXPECT_FLOAT_EQ(m.SwapPused, 512.0f / 3072 * 100);
  WinMemoryStat none;
  // With no page file the total is 0, and the percentage must be 0 rather than the result of 0 /
  // 0.
  AddPageFiles({}, none);
  EXPECT_EQ(none.SwapPused, 0);
}

TEST(TaskBase, FirstCallPrimesSecondReports) {
  wmi::SetConnectedForTest(true);
  // The fixed uptime source lets the test tell the injected value from the host's own.
  TaskBASE task([] { return std::int64_t{1234}; });
  EXPECT_EQ(task.interval(), 5);
  // The first call returns no pack; it only takes the readings that the second one needs to
  // compare with.
  EXPECT_EQ(task.process(2, 77, 88, 1'000), nullptr);
  auto pack = task.process(2, 77, 88, 6'000);
  ASSERT_NE(pack, nullptr);
  auto* base = dynamic_cast<SMBasePack*>(pack.get());
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->Pcode, 77);
  EXPECT_EQ(base->Oid, 88);
  EXPECT_EQ(base->Time, 6'000);
  EXPECT_EQ(base->OS, 2);
  EXPECT_EQ(base->UpTime, 1234);
  // Taken from the real clock in seconds, unlike Time, which is the 6'000 passed in.
  EXPECT_GT(base->EpochTime, 1'600'000'000);
  EXPECT_FALSE(base->CpuCore.empty());
  auto* mem = dynamic_cast<MemoryWindow*>(base->Memory.get());
  ASSERT_NE(mem, nullptr);
  EXPECT_GT(mem->Total, 0);
  EXPECT_EQ(mem->Used, mem->Total - mem->Free);
  EXPECT_GT(mem->Cached, 0);
  EXPECT_GT(mem->PoolPagedBytes, 0);
  task.overrideInterval(60);
  EXPECT_EQ(task.interval(), 60);
}

TEST(TaskBase, DefaultUptimeIsTheHostsUptime) {
  wmi::SetConnectedForTest(true);
  TaskBASE task;
  // The result is dropped: this call only primes the task.
  task.process(2, 1, 1, 0);
  auto pack = task.process(2, 1, 1, 0);
  ASSERT_NE(pack, nullptr);
  EXPECT_GT(dynamic_cast<SMBasePack*>(pack.get())->UpTime, 0);
}

}  // namespace
}  // namespace ostrel::counter
