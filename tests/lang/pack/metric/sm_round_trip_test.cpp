// Every metric pack reads back what it wrote, and writes the same bytes again.
#include <gtest/gtest.h>

#include "lang/pack/sm_base_pack.h"
#include "lang/pack/sm_disk_perf_pack.h"
#include "lang/pack/sm_down_check_pack.h"
#include "lang/pack/sm_log_event_pack.h"
#include "lang/pack/sm_net_perf_pack.h"
#include "lang/pack/sm_ping_pack.h"
#include "lang/pack/sm_proc_perf_pack.h"
#include "lang/pack/sm_tcp_perf_pack.h"
#include "metric_test_util.h"

namespace ostrel {
namespace {

using testing::ReadOf;
using testing::WriteOf;

// Long-form header with every field set, and large values that need the wide decimal forms.
void SetWideHeader(Pack& pack) {
  // One below -549755813888, the lowest value of the five-byte decimal, so the eight-byte form is
  // needed.
  pack.Pcode = -549755813889LL;
  pack.Oid = INT32_MIN;
  pack.Okind = 3;
  pack.Onode = -4;
  pack.Time = 1760000000123LL;
}

// RoundTrip calls this for each pack, so the single tests compare only the fields of their own
// pack type.
void ExpectSameHeader(const Pack& a, const Pack& b) {
  EXPECT_EQ(a.Pcode, b.Pcode);
  EXPECT_EQ(a.Oid, b.Oid);
  EXPECT_EQ(a.Okind, b.Okind);
  EXPECT_EQ(a.Onode, b.Onode);
  EXPECT_EQ(a.Time, b.Time);
}

// Reads the pack back and checks that writing the copy gives the same bytes.
template <class P>
P RoundTrip(const P& pack) {
  Bytes first = WriteOf(pack);
  P back = ReadOf<P>(first);
  ExpectSameHeader(pack, back);
  // Equal bytes show that whatever was written was also read correctly, including fields no test
  // names. A field that both Write and Read left out would still pass, which is why the callers
  // compare fields as well.
  EXPECT_EQ(WriteOf(back), first);
  return back;
}

// Every field gets a different value, so two fields swapped between Write and Read show up. Only
// DeviceID depends on i, which makes the order of the records in a list visible.
DiskPerf SampleDisk(int i) {
  DiskPerf d;
  d.DeviceID = 100 + i;
  d.MountPoint = -200;
  d.FileSystem = 300;
  d.FreeSpace = 1LL << 40;
  d.UsedSpace = 12345;
  d.TotalSpace = (1LL << 40) + 12345;
  d.FreePercent = 99.5f;
  d.UsedPercent = 0.5f;
  d.Blksize = 4096;
  d.ReadIops = 1.25;
  d.WriteIops = -2.5;
  d.ReadBps = 1e9;
  d.WriteBps = 3e-3;
  d.IOPercent = 7.f;
  d.Count = 1;
  d.QueueLength = 0.125f;
  d.InodeTotal = 1000000;
  d.InodeUsed = -1;
  d.InodeUsedPercent = 0.1f;
  d.MountOption = 0x7FFFFFFF;
  return d;
}

TEST(MetricRoundTrip, DiskPack) {
  SMDiskPerfPack pack;
  SetWideHeader(pack);
  pack.OS = 2;
  pack.Disk = {SampleDisk(1), SampleDisk(2)};
  auto back = RoundTrip(pack);
  EXPECT_EQ(back.OS, 2);
  EXPECT_EQ(back.Disk, pack.Disk);
}

TEST(MetricRoundTrip, NetPack) {
  SMNetPerfPack pack;
  SetWideHeader(pack);
  pack.OS = 2;
  NetPerf n;
  n.Desc = -12345;
  n.IP = {10, 0, 0, 1};
  n.HwAddr = "00:1A:2B:3C:4D:5E";
  n.TrafficIn = 1.5;
  n.TrafficOut = 2.5;
  n.PacketIn = 3;
  n.PacketOut = 4;
  n.ErrorOut = 5;
  n.ErrorIn = 6;
  n.DroppedOut = 7;
  n.DroppedIn = 8;
  n.Count = 1;
  // A record left at its defaults, with no address bytes and no hardware address, must survive
  // beside a full one. Count is set to 1, the value a record has after reading.
  NetPerf empty;
  empty.Count = 1;
  pack.Net = {n, empty};
  auto back = RoundTrip(pack);
  EXPECT_EQ(back.Net, pack.Net);
}

TEST(MetricRoundTrip, ProcPack) {
  SMProcPerfPack pack;
  SetWideHeader(pack);
  pack.OS = 2;
  ProcPerf p;
  p.Ppid = 1;
  p.Pid = 4242;
  p.Cpu = 12.5f;
  p.MemoryBytes = 1LL << 33;
  p.MemoryPercent = 3.f;
  p.ReadBps = 4.f;
  p.WriteBps = 5.f;
  p.Cmd1 = -1;
  p.Cmd2 = 2;
  p.ReadIops = 6.f;
  p.WriteIops = 7.f;
  p.User = 8;
  p.State = 9;
  p.CreateTime = 1760000000000LL;
  p.Group = -5;
  // 65535 is the highest 16-bit port; read as a signed short it would come back as -1, which the
  // last check of this test rules out.
  p.Net = {{0x0A000001, 65535, 2}, {0, 22, 0}};
  p.File = {{77, 1LL << 50}};
  p.MemoryShared = 123456789;
  p.OpenFileDescriptors = 64;
  // The second process has empty Net and File lists, so a nested list with no entries is read
  // between other fields.
  pack.Proc = {p, ProcPerf{}};
  auto back = RoundTrip(pack);
  EXPECT_EQ(back.Proc, pack.Proc);
  EXPECT_EQ(back.Proc[0].Net[0].Port, 65535);
}

TEST(MetricRoundTrip, BasePackWindowsLayout) {
  SMBasePack pack;
  SetWideHeader(pack);
  pack.IP = -1;
  pack.OS = 2;
  auto cpu = std::make_unique<CpuWindow>();
  cpu->User = 10;
  cpu->System = 20;
  cpu->Idle = 70;
  pack.Cpu = std::move(cpu);
  // Each core's User is its index, so finding 3 in the last core below shows that the cores keep
  // their order.
  for (int i = 0; i < 4; ++i) {
    auto core = std::make_unique<CpuWindow>();
    core->User = static_cast<float>(i);
    core->ProcessorQueueLength = 3;
    pack.CpuCore.push_back(std::move(core));
  }
  auto mem = std::make_unique<MemoryWindow>();
  mem->Total = 17179869184LL;
  mem->Free = 1;
  mem->Cached = 2;
  mem->Used = 3;
  mem->Pused = 4;
  mem->Available = 5;
  mem->Pavailable = 6;
  mem->PageFault = 7;
  mem->SwapUsed = 8;
  mem->SwapPused = 9;
  mem->SwapTotal = 10;
  mem->PoolPagedBytes = 11;
  mem->PoolNonpagedBytes = 12;
  // The move below leaves mem null, so a copy is kept for the comparison after the round trip.
  MemoryWindow mem_copy = *mem;
  pack.Memory = std::move(mem);
  pack.UpTime = 86400;
  pack.EpochTime = 1760000000;

  auto back = RoundTrip(pack);
  EXPECT_EQ(back.IP, -1);
  // The pack holds its blocks through base pointers, and the reader has to choose the concrete
  // class from OS. The pointer cast gives null for a wrong class and stops the test here, before
  // the reference casts below could throw std::bad_cast.
  ASSERT_NE(dynamic_cast<CpuWindow*>(back.Cpu.get()), nullptr);
  EXPECT_EQ(WriteOf(dynamic_cast<CpuWindow&>(*back.Cpu)), WriteOf(dynamic_cast<CpuWindow&>(*pack.Cpu)));
  ASSERT_EQ(back.CpuCore.size(), 4u);
  EXPECT_EQ(dynamic_cast<CpuWindow&>(*back.CpuCore[3]).User, 3.f);
  EXPECT_EQ(WriteOf(dynamic_cast<MemoryWindow&>(*back.Memory)), WriteOf(mem_copy));
  EXPECT_EQ(back.UpTime, 86400);
}

TEST(MetricRoundTrip, BasePackLinuxLayoutsForLinuxCodes) {
  // All four codes must select the Linux blocks, where code 2 selects the Windows ones.
  for (std::int16_t os : {1, 3, 4, 5}) {
    SMBasePack pack;
    pack.OS = os;
    auto cpu = std::make_unique<CpuLinux>();
    cpu->Iowait = 1.5f;
    cpu->Load15 = 0.75f;
    pack.Cpu = std::move(cpu);
    pack.CpuCore.push_back(std::make_unique<CpuLinux>());
    auto mem = std::make_unique<MemoryLinux>();
    mem->Buffers = 4096;
    mem->SUnreclaim = 77;
    pack.Memory = std::move(mem);
    pack.UpTime = 5;

    auto back = RoundTrip(pack);
    auto* back_cpu = dynamic_cast<CpuLinux*>(back.Cpu.get());
    ASSERT_NE(back_cpu, nullptr) << os;
    EXPECT_EQ(back_cpu->Iowait, 1.5f);
    EXPECT_EQ(back_cpu->Load15, 0.75f);
    ASSERT_EQ(back.CpuCore.size(), 1u);
    auto* back_mem = dynamic_cast<MemoryLinux*>(back.Memory.get());
    ASSERT_NE(back_mem, nullptr) << os;
    EXPECT_EQ(back_mem->Buffers, 4096);
    EXPECT_EQ(back_mem->SUnreclaim, 77);
    EXPECT_EQ(back.UpTime, 5);
  }
}

TEST(MetricRoundTrip, BasePackAbsentBlocksReadAsZeros) {
  SMBasePack pack;
  pack.OS = 2;
  pack.CpuCore.resize(2);  // two absent cores
  pack.UpTime = 7;
  // Each absent block is an empty blob (the byte 0) and reads back as a zero block.
  Bytes bytes = WriteOf(pack);
  EXPECT_EQ(bytes.size(), 1 + 14 + 4 + 2 + 1 + 1 + 2 + 1 + 1 + 8u);
  // RoundTrip does not suit this pack: the copy holds real zero blocks where the original held
  // null pointers, so writing it again need not give the same bytes.
  auto back = ReadOf<SMBasePack>(bytes);
  ASSERT_NE(back.Cpu, nullptr);
  EXPECT_EQ(WriteOf(dynamic_cast<CpuWindow&>(*back.Cpu)), WriteOf(CpuWindow{}));
  EXPECT_EQ(back.CpuCore.size(), 2u);
  EXPECT_EQ(WriteOf(dynamic_cast<MemoryWindow&>(*back.Memory)), WriteOf(MemoryWindow{}));
  EXPECT_EQ(back.UpTime, 7);
}

TEST(MetricRoundTrip, BasePackKeepsAtMost255Cores) {
  SMBasePack pack;
  pack.OS = 2;
  // With 300 cores the first 255 are kept and indexes 255 to 299 are dropped, so the last core
  // read has User 254. EpochTime must still come back as 99, which shows that the dropped cores do
  // not disturb the rest of the pack.
  for (int i = 0; i < 300; ++i) {
    auto core = std::make_unique<CpuWindow>();
    core->User = static_cast<float>(i);
    pack.CpuCore.push_back(std::move(core));
  }
  pack.EpochTime = 99;
  auto back = ReadOf<SMBasePack>(WriteOf(pack));
  ASSERT_EQ(back.CpuCore.size(), 255u);
  EXPECT_EQ(dynamic_cast<CpuWindow&>(*back.CpuCore[254]).User, 254.f);
  EXPECT_EQ(back.EpochTime, 99);
}

TEST(MetricRoundTrip, TcpPerfPack) {
  SMTCPPerfPack pack;
  SetWideHeader(pack);
  // 65535 and -1 share the same low 16 bits, so both survive only if the port is carried in more
  // than two bytes.
  pack.Ports = {{0, true}, {65535, false}, {-1, true}};
  EXPECT_EQ(RoundTrip(pack).Ports, pack.Ports);
}

TEST(MetricRoundTrip, PingPack) {
  SMPingPack pack;
  SetWideHeader(pack);
  pack.IP = 0x7F000001;
  pack.OS = 2;
  pack.Core = 64;
  auto back = RoundTrip(pack);
  EXPECT_EQ(back.IP, 0x7F000001);
  EXPECT_EQ(back.OS, 2);
  EXPECT_EQ(back.Core, 64);
}

TEST(MetricRoundTrip, LogEventPack) {
  SMLogEventPack pack;
  SetWideHeader(pack);
  SMLogEvent file;
  file.EventSource = EVENTSOURCE_FILE;
  file.Severity = 2;
  file.FilePath = "C:\\logs\\app.log";
  file.LogContent = "ERROR disk full";
  // The unused texts are set to empty strings because the reader always yields present texts; an
  // unset optional would come back as an empty string and compare unequal.
  file.WinLogFile = "";
  file.WinSourceName = "";
  SMLogEvent win;
  win.EventSource = EVENTSOURCE_WINEVENT;
  // The highest value of a single byte, which a signed reading would turn into -1.
  win.Severity = 255;
  win.FilePath = "";
  win.LogContent = std::string(300, 'm');  // a blob past the one-byte length form
  win.WinLogFile = "System";
  win.WinType = 1;
  win.WinSourceName = "Service Control Manager";
  win.WinEventCode = 7036;
  win.WinCreateTime = 1760000000;
  pack.Events = {file, win};
  EXPECT_EQ(RoundTrip(pack).Events, pack.Events);
}

TEST(MetricRoundTrip, DownCheckPack) {
  SMDownCheckPack pack;
  SetWideHeader(pack);
  pack.ver = 1;
  std::vector<DownCheckRec> records = {{"db", "10.0.0.5", 5432, false}, {"peer", "host-b", 10120, true}};
  // SetRecords fills both Records and RecordCount; the test sets neither by hand. Below, Records
  // is compared in its stored form and GetRecords checks that it decodes to the original list.
  pack.SetRecords(records);
  auto back = RoundTrip(pack);
  EXPECT_EQ(back.ver, 1);
  EXPECT_EQ(back.RecordCount, 2);
  EXPECT_EQ(back.Records, pack.Records);
  EXPECT_EQ(back.GetRecords(), records);
}

}  // namespace
}  // namespace ostrel
