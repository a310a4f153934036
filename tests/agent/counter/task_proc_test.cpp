// The process task: differences, listeners and connection counts, the first call's
// pause, the configuration switches.
#include "agent/counter/task_proc.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/counter/pack_capture.h"
#include "agent/counter/task_proc_net.h"
#include "lang/pack/sm_proc_perf_pack.h"
#include "osinfo/pdh/rate_cache.h"
#include "osinfo/wmi/wmi.h"
#include "platform/linux/fixture.h"
#include "platform/linux/tcp_table_parse.h"
#include "util/hash/hash.h"

namespace ostrel::counter {
namespace {

// Builds one process sample. The cpu argument counts units of 100 ns, so 10'000'000 is one second,
// and ms is the time the sample was taken. No start time is set, so two samples are matched by id
// and command line unless a test adds one.
ProcessInfo Proc(std::int32_t pid, std::uint64_t cpu, std::int64_t ms, const char* cmd = "app") {
  ProcessInfo p;
  p.Pid = pid;
  p.PPid = 1;
  p.Cpu = cpu;
  p.Timestamp = ms;
  p.Cmd1 = cmd;
  p.Cmd2 = std::string(cmd) + " --serve";
  p.User = "svc";
  return p;
}

TEST(TaskProcDifferences, CpuShareOfTheMachineAndRates) {
  Measurement old_m{{10, Proc(10, 0, 0)}};
  Measurement new_m{{10, Proc(10, 20'000'000, 20'000)}};  // 2 s of CPU over 20 s
  old_m[10].ReadBytes = 1000;
  new_m[10].ReadBytes = 41000;
  new_m[10].WriteBytes = 2000;
  auto list = Differences(&old_m, new_m, 4);
  ASSERT_EQ(list.size(), 1u);
  // 2 s of CPU in 20 s on 4 processors is 2 / (20 * 4) = 2.5 %. The byte rates divide by time
  // alone: (41000 - 1000) / 20 = 2000 and 2000 / 20 = 100.
  EXPECT_FLOAT_EQ(list[0].Cpu, 2.5f);
  EXPECT_FLOAT_EQ(list[0].ReadBps, 2000);
  EXPECT_FLOAT_EQ(list[0].WriteBps, 100);
  EXPECT_EQ(list[0].User, "svc");
  EXPECT_EQ(list[0].PPid, 1);
}

TEST(TaskProcDifferences, WhoIsLeftOut) {
  Measurement old_m{
      {10, Proc(10, 0, 0)}, {11, Proc(11, 0, 0)}, {12, Proc(12, 500, 0)}, {13, Proc(13, 0, 1000)}};
  Measurement new_m{{10, Proc(10, 0, 1000)},
                    {11, Proc(11, 0, 1000, "other")},  // command line changed
                    {12, Proc(12, 100, 1000)},         // counter went down: id reused
                    {13, Proc(13, 0, 1000)},           // no time between: no rate
                    {14, Proc(14, 0, 1000)}};          // new since the last time
  auto list = Differences(&old_m, new_m, 2);
  std::vector<std::int32_t> pids;
  for (const auto& p : list) pids.push_back(p.Pid);
  EXPECT_EQ(pids, (std::vector<std::int32_t>{10, 12}));
  // Pid 12 went from 500 down to 100. It stays in the list with a share of 0 instead of a negative
  // or wrapped difference.
  EXPECT_EQ(list[1].Cpu, 0);
  // Without an earlier measurement there is nothing to subtract from, so the list is empty.
  EXPECT_TRUE(Differences(nullptr, new_m, 2).empty());
}

// Database backends retitle themselves between passes; a reused id starts later.
TEST(TaskProcDifferences, SameProcessByIdAndStartTime) {
  auto started = [](ProcessInfo p, std::int64_t start_ms) {
    p.StartMs = start_ms;
    return p;
  };
  Measurement old_m{{20, started(Proc(20, 0, 0, "postgres"), 5'000)},
                    {21, started(Proc(21, 0, 0, "worker"), 6'000)},
                    {22, Proc(22, 0, 0, "nostart")}};
  Measurement new_m{{20, started(Proc(20, 10'000'000, 1000, "postgres: idle"), 5'000)},  // retitled
                    {21, started(Proc(21, 10'000'000, 1000, "worker"), 9'000)},          // the id reused
                    {22, Proc(22, 0, 1000, "nostart-renamed")}};  // no start time: the command decides
  auto list = Differences(&old_m, new_m, 1);
  // Only pid 20 remains: its start time is 5'000 in both samples, which outweighs the changed
  // title. Pid 21 has the same command but started at 9'000 instead of 6'000, so it counts as
  // another process.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Pid, 20);
  // The title comes from the newer sample.
  EXPECT_EQ(list[0].Cmd1, "postgres: idle");
  // One second of CPU within 1000 ms on a single processor.
  EXPECT_FLOAT_EQ(list[0].Cpu, 100);
}

TEST(TaskProcListeners, KeysAndConnectionCountsFromTheSavedTable) {
  // Listeners 0.0.0.0:80 (pid 100), 127.0.0.1:8080 (101), 10.0.0.200:443 (102); to port 80
  // two connections on 127.0.0.1 (one in TIME_WAIT) and one on 10.0.0.5.
  auto rows = platform::procfs::ParseProcNetTcp(ostrel::testing::Fixture("net_tcp.txt"), false);
  // The rows get made-up owners derived from their inodes: 1001 becomes pid 100, 1002 becomes 101
  // and 1003 becomes 102.
  std::vector<platform::MibTcpRowOwnerPid> table;
  for (const auto& r : rows)
    table.push_back(platform::procfs::ToMibRow(r, static_cast<std::uint32_t>(r.inode - 901)));
  std::vector<std::int32_t> hosts = {AddrFormOf({127, 0, 0, 1}), AddrFormOf({10, 0, 0, 5})};
  auto listeners = BuildListeners(table, hosts);

  // Ports are kept in network byte order as a little-endian machine reads them: 80 is 0x0050,
  // which swaps to 0x5000, or 20480.
  std::int64_t any80 = AddrPortKey(0, 20480);
  ASSERT_TRUE(listeners.count(any80));
  EXPECT_EQ(listeners.at(any80)->conn, 3);
  // The field named inode holds the owner's process id here, and FillNet matches it against Pid.
  EXPECT_EQ(listeners.at(any80)->inode, 100);
  EXPECT_EQ(listeners.at(any80)->localport, static_cast<std::int16_t>(20480));
  EXPECT_EQ(listeners.at(AddrPortKey(hosts[0], 20480)), listeners.at(any80));
  EXPECT_EQ(listeners.at(AddrPortKey(hosts[1], 20480)), listeners.at(any80));
  // A listener on an address whose form is negative (last octet 200) still counts.
  std::int64_t key443 = AddrPortKey(static_cast<std::int32_t>(0xC800000Au), 0xBB01);
  // The key is address * 65536 + port. As the port is below 65536, it can't lift a negative
  // address form back to zero or above.
  EXPECT_LT(key443, 0);
  ASSERT_TRUE(listeners.count(key443));
  EXPECT_EQ(listeners.at(key443)->inode, 102);

  std::vector<ProcessPerfInfo> list(3);
  list[0].Pid = 100;
  list[1].Pid = 101;
  list[2].Pid = 555;
  // A leftover entry for a process that owns no listener; FillNet has to remove it and not merely
  // add to the list.
  list[2].Net.push_back({1, 2, 3});
  FillNet(list, listeners);
  // Registered under its own key and both host addresses: three equal entries.
  ASSERT_EQ(list[0].Net.size(), 3u);
  for (const auto& n : list[0].Net) EXPECT_EQ(n, (ProcNetPerf{0, 20480, 3}));
  // 127.0.0.1:8080 is also registered under 10.0.0.5:8080.
  ASSERT_EQ(list[1].Net.size(), 2u);
  EXPECT_EQ(list[1].Net[0].IP, 0x0100007F);
  EXPECT_EQ(list[1].Net[0].Port, platform::procfs::PortForm(8080));
  EXPECT_EQ(list[1].Net[0].Count, 0);
  EXPECT_TRUE(list[2].Net.empty());
}

TEST(TaskProcListeners, KeyOfAddressAndPort) {
  EXPECT_EQ(AddrPortKey(0x0100007F, 20480), 0x0100007FLL * 65536 + 20480);
  // The address keeps its sign when widened: -1 * 65536 + 65535 = -1.
  EXPECT_EQ(AddrPortKey(-1, 0xFFFF), -65536 + 65535);
  EXPECT_EQ(AddrFormOf({127, 0, 0, 1}), 0x0100007F);
  EXPECT_EQ(AddrFormOf({1, 2, 3}), 0);
}

TEST(TaskProc, FirstCallMeasuresTwiceOneSecondApart) {
  wmi::SetConnectedForTest(true);
  // The measurement lives in a shared cache, where an earlier test may have left one; an empty
  // value forces the path for the first call.
  pdh::SaveCache(kProcessMeasurementKey, std::any());  // as if never measured
  std::vector<std::chrono::milliseconds> pauses;
  // Records the requested pause instead of sleeping, so the test can check its length without
  // waiting for it.
  Pause pause = [&](std::chrono::milliseconds d) { pauses.push_back(d); };
  auto list = GetProcessPerfList(pause);
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(pauses[0], std::chrono::seconds(1));
  EXPECT_FALSE(list.empty());
  list = GetProcessPerfList(pause);
  EXPECT_EQ(pauses.size(), 1u);  // rates against the stored measurement
  EXPECT_FALSE(list.empty());
}

// The first switch decides whether the task reports processes at all, the second whether each
// process also gets a pack of its own.
std::shared_ptr<const config::Config> Conf(bool moncheck, bool all) {
  auto c = std::make_shared<config::Config>();
  c->ServerProcessMonCheck = moncheck;
  c->ProcessAll = all;
  c->WmiEnabled = true;
  return c;
}

TEST(TaskProc, PackEntriesWithHashedTexts) {
  wmi::SetConnectedForTest(true);
  ostrel::testing::PackCapture capture;
  TaskProc task([] { return Conf(true, false); }, [](std::chrono::milliseconds) {});
  EXPECT_EQ(task.interval(), 20);
  auto pack = task.process(2, 9, 8, 7);
  ASSERT_NE(pack, nullptr);
  auto* proc = dynamic_cast<SMProcPerfPack*>(pack.get());
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->OS, 2);
  ASSERT_FALSE(proc->Proc.empty());
  EXPECT_EQ(capture.PackCount(), 0u);  // no per-process packs without process.all
  const ProcPerf& first = proc->Proc[0];
  EXPECT_EQ(first.State, HashStr("R"));
  EXPECT_TRUE(capture.HasText(29, HashStr("R"), "R"));
  bool cmd1_sent = false;
  // The command line depends on the host, so the test can't name it; it looks for a sent text
  // whose hash equals the one in the entry.
  for (const auto& r : capture.Texts()) cmd1_sent = cmd1_sent || (r.Div == 26 && r.Hash == first.Cmd1);
  EXPECT_TRUE(cmd1_sent);
}

TEST(TaskProc, SwitchesOfTheConfiguration) {
  wmi::SetConnectedForTest(true);
  ostrel::testing::PackCapture capture;
  // With monitoring off, process.all has no effect: neither the returned pack nor the per-process
  // packs appear.
  TaskProc off([] { return Conf(false, true); }, [](std::chrono::milliseconds) {});
  EXPECT_EQ(off.process(2, 1, 1, 1), nullptr);
  EXPECT_EQ(capture.PackCount(), 0u);

  TaskProc all([] { return Conf(true, true); }, [](std::chrono::milliseconds) {});
  auto pack = all.process(2, 1, 1, 1);
  ASSERT_NE(pack, nullptr);
  auto tags = capture.Packs<TagCountPack>();
  // The per-process packs are sent on the side while the usual pack is still returned, one for
  // each entry in it.
  ASSERT_EQ(tags.size(), dynamic_cast<SMProcPerfPack*>(pack.get())->Proc.size());
  EXPECT_EQ(tags[0]->Category, "server_process_all");
  EXPECT_EQ(tags[0]->Size(), 7);
  for (const char* tag : {"oid", "pid", "ppid", "user", "cmd1", "cmd2", "created"})
    EXPECT_TRUE(tags[0]->Tags->ContainsKey(tag)) << tag;
}

}  // namespace
}  // namespace ostrel::counter
