// Byte-exact layouts of the metric packs and records.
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

using testing::BlobOf;
using testing::Concat;
using testing::kTestHeader;
using testing::ReadOf;
using testing::SetTestHeader;
using testing::WriteOf;

// The two bytes after the header are the OS short, and the last is the count, since a decimal zero
// takes a single byte. Unlike the base and ping packs, this body is not wrapped in a blob.
TEST(MetricWire, EmptyNetPackIsHeaderOsAndZeroCount) {
  SMNetPerfPack pack;
  SetTestHeader(pack);
  pack.OS = 2;
  EXPECT_EQ(WriteOf(pack), Concat({kTestHeader, {0x00, 0x02, 0x00}}));
}

TEST(MetricWire, FixedSizeBlocks) {
  struct Case {
    const char* name;
    Bytes written;
    Bytes expected;
  };
  Bytes zero16(16, 0);
  ProcNetPerf net{0x0A000001, 443, 3};
  TCPPortPerf alive{80, true};
  ProcFilePerf file{-2, 258};
  // The first byte of each expected value is the length of what follows: 0x10 is 16 bytes for four
  // floats, and 0x0A is 10 for a four-byte address, a two-byte port (443 is 0x01BB) and a
  // four-byte count. Negative numbers are in two's complement, so the file's -2 ends in 0xFE.
  const Case cases[] = {
      {"CpuWindow zero", WriteOf(CpuWindow{}), Concat({{0x10}, zero16})},
      {"CpuLinux zero", WriteOf(CpuLinux{}), Concat({{0x2C}, Bytes(44, 0)})},
      {"ProcNetPerf", WriteOf(net), {0x0A, 0x0A, 0x00, 0x00, 0x01, 0x01, 0xBB, 0x00, 0x00, 0x00, 0x03}},
      {"ProcFilePerf", WriteOf(file), {0x0C, 0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0x01, 0x02}},
      {"TCPPortPerf", WriteOf(alive), {0x05, 0x00, 0x00, 0x00, 0x50, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

// Setting just the first and the last of the four floats, to different values, pins both ends of
// the order; the bytes between them must stay zero.
TEST(MetricWire, CpuWindowFieldOrder) {
  CpuWindow cpu;
  cpu.User = 1.0f;                  // 3F800000
  cpu.ProcessorQueueLength = 2.0f;  // 40000000
  EXPECT_EQ(WriteOf(cpu), (Bytes{0x10, 0x3F, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0}));
}

TEST(MetricWire, DiskCountIsAlwaysWrittenAsOne) {
  DiskPerf disk;
  disk.Count = 7;
  // Four different bytes, so the check on the end of the record shows both that MountOption comes
  // last and that it is big-endian.
  disk.MountOption = 0x01020304;
  Bytes b = WriteOf(disk);
  // Layout: 3 hashes, 3 decimals (0), 2 floats, int, 4 doubles, float, Count, ...
  const std::size_t count_at = 1 + 12 + 3 + 8 + 4 + 32 + 4;
  // count_at comes to 64. It starts with 1 for the length byte and counts one byte for each zero
  // decimal, so giving the disk a nonzero space value would move it. The assert stops the test
  // before the ranges below could run past the end.
  ASSERT_GT(b.size(), count_at + 4);
  EXPECT_EQ(Bytes(b.begin() + count_at, b.begin() + count_at + 4), (Bytes{0, 0, 0, 1}));
  EXPECT_EQ(Bytes(b.end() - 4, b.end()), (Bytes{1, 2, 3, 4}));
  // The 7 set above is lost on the wire, so a disk with another Count does not survive a round
  // trip unchanged.
  EXPECT_EQ(ReadOf<DiskPerf>(b).Count, 1);
}

TEST(MetricWire, OlderShorterDiskRecordReadsMissingFieldsAsZero) {
  // An older writer stops after QueueLength.
  DataOutputX body(64);
  body.WriteInt(11).WriteInt(22).WriteInt(33).WriteDecimal(100).WriteDecimal(200).WriteDecimal(300);
  body.WriteFloat(25.f).WriteFloat(75.f).WriteInt(4096);
  body.WriteDouble(1).WriteDouble(2).WriteDouble(3).WriteDouble(4).WriteFloat(5.f).WriteInt(1).WriteFloat(
      6.f);
  DataOutputX pack_bytes(64);
  // The header is written by hand: Pcode 5 as a decimal, Oid 7 and Time 9. OS 2 and a list count
  // of 2 follow.
  pack_bytes.WriteDecimal(5).WriteInt(7).WriteLong(9).WriteShort(2).WriteDecimal(2);
  // The same short record twice. If the reader took the missing fields of the first from beyond
  // its blob, it would eat into the second, and the checks on both records would fail.
  pack_bytes.WriteBlob(body.Buffer()).WriteBlob(body.Buffer());

  auto pack = ReadOf<SMDiskPerfPack>(pack_bytes.Buffer());
  ASSERT_EQ(pack.Disk.size(), 2u);
  for (const DiskPerf& d : pack.Disk) {
    EXPECT_EQ(d.DeviceID, 11);
    EXPECT_EQ(d.TotalSpace, 300);
    EXPECT_EQ(d.WriteBps, 4.0);
    EXPECT_EQ(d.QueueLength, 6.f);
    EXPECT_EQ(d.InodeTotal, 0);
    EXPECT_EQ(d.InodeUsed, 0);
    EXPECT_EQ(d.InodeUsedPercent, 0.f);
    EXPECT_EQ(d.MountOption, 0);
  }
}

TEST(MetricWire, LongerRecordBlobHasItsExtraBytesSkipped) {
  // A newer writer appends a field to each endpoint; the process still reads in step.
  DataOutputX endpoint(16);
  // The real endpoint ends after the second int, at 10 bytes. The long of -1 adds eight bytes of
  // 0xFF, which would spoil whatever is read next if they were not skipped.
  endpoint.WriteInt(1).WriteShort(80).WriteInt(2).WriteLong(-1);
  Bytes blob = BlobOf(endpoint.Buffer());
  DataOutputX proc(128);
  proc.WriteInt(10).WriteInt(20).WriteFloat(0).WriteDecimal(0).WriteFloat(0).WriteFloat(0).WriteFloat(0);
  proc.WriteInt(0).WriteInt(0).WriteFloat(0).WriteFloat(0).WriteInt(0).WriteInt(0).WriteLong(0).WriteDecimal(
      0);
  proc.WriteDecimal(2).WriteBytes(blob).WriteBytes(blob);
  // No files, then two decimals. They come back as 77 and 88 only if the reader left both endpoint
  // blobs at their exact ends.
  proc.WriteDecimal(0).WriteDecimal(77).WriteDecimal(88);

  auto p = ReadOf<ProcPerf>(BlobOf(proc.Buffer()));
  ASSERT_EQ(p.Net.size(), 2u);
  EXPECT_EQ(p.Net[0], (ProcNetPerf{1, 80, 2}));
  EXPECT_EQ(p.Net[1], (ProcNetPerf{1, 80, 2}));
  EXPECT_TRUE(p.File.empty());
  EXPECT_EQ(p.MemoryShared, 77);
  EXPECT_EQ(p.OpenFileDescriptors, 88);
}

TEST(MetricWire, BasePackCoreCountSitsBetweenTotalAndCores) {
  SMBasePack pack;
  SetTestHeader(pack);
  pack.IP = 0x0A000001;
  // This code selects the Windows blocks on reading, which the dynamic casts at the end confirm.
  pack.OS = 2;
  pack.Cpu = std::make_unique<CpuWindow>();
  for (int i = 0; i < 2; ++i) {
    auto core = std::make_unique<CpuWindow>();
    // Gives the cores the values 1 and 2, so that swapped or repeated cores would show up in the
    // bytes.
    core->User = static_cast<float>(i + 1);
    pack.CpuCore.push_back(std::move(core));
  }
  pack.Memory = std::make_unique<MemoryWindow>();
  pack.UpTime = 1000;
  pack.EpochTime = 1760000000;

  Bytes cpu0 = Concat({{0x10}, Bytes(16, 0)});
  // CpuCore holds pointers to a base type, while the expected bytes are wanted from the concrete
  // record, hence the cast. It is valid because the loop above stored CpuWindow objects.
  Bytes core1 = WriteOf(*static_cast<CpuWindow*>(pack.CpuCore[0].get()));
  Bytes core2 = WriteOf(*static_cast<CpuWindow*>(pack.CpuCore[1].get()));
  Bytes memory = WriteOf(MemoryWindow{});
  EXPECT_EQ(memory, Concat({{0x19}, Bytes(25, 0)}));  // nine one-byte decimals, four floats
  // After the total Cpu block comes the core count 0x02 and then the cores. UpTime is the decimal
  // 0x03E8 (1000), and EpochTime fills eight bytes, 0x68E77800 being 1760000000.
  Bytes body = Concat({kTestHeader,
                       {0x0A, 0, 0, 1, 0x00, 0x02},
                       cpu0,
                       {0x02},
                       core1,
                       core2,
                       memory,
                       {0x02, 0x03, 0xE8},
                       {0, 0, 0, 0, 0x68, 0xE7, 0x78, 0x00}});
  EXPECT_EQ(WriteOf(pack), BlobOf(body));

  auto back = ReadOf<SMBasePack>(BlobOf(body));
  ASSERT_EQ(back.CpuCore.size(), 2u);
  EXPECT_EQ(dynamic_cast<CpuWindow&>(*back.CpuCore[1]).User, 2.f);
  EXPECT_NE(dynamic_cast<MemoryWindow*>(back.Memory.get()), nullptr);
  EXPECT_EQ(back.UpTime, 1000);
  EXPECT_EQ(back.EpochTime, 1760000000);
}

// A reader that expected Cpu blocks here would take the UpTime bytes 0x01 0x2A (42) as the start
// of one, so the two time checks show that it stayed in step.
TEST(MetricWire, BasePackWithUnknownOsHasNoCpuOrMemoryBlocks) {
  // Header, IP, OS 9, then directly UpTime and EpochTime.
  Bytes body = Concat({kTestHeader, {0, 0, 0, 1, 0x00, 0x09, 0x01, 0x2A, 0, 0, 0, 0, 0, 0, 0, 0x63}});
  auto pack = ReadOf<SMBasePack>(BlobOf(body));
  EXPECT_EQ(pack.OS, 9);
  EXPECT_EQ(pack.Cpu, nullptr);
  EXPECT_TRUE(pack.CpuCore.empty());
  EXPECT_EQ(pack.Memory, nullptr);
  EXPECT_EQ(pack.UpTime, 42);
  EXPECT_EQ(pack.EpochTime, 0x63);

  // The writer leaves the blocks out for such a code too, so it reads back in step.
  pack.Cpu = std::make_unique<CpuWindow>();
  EXPECT_EQ(WriteOf(pack), BlobOf(body));
}

TEST(MetricWire, TcpPerfPackPortsAfterHeader) {
  SMTCPPerfPack pack;
  SetTestHeader(pack);
  pack.Ports = {{80, true}, {443, false}};
  // 0x01 0x02 is the count of two, with no OS before it. Each port is a blob of five bytes, a
  // four-byte number and a flag, so 443 appears as 0x000001BB.
  EXPECT_EQ(WriteOf(pack),
            Concat({kTestHeader,
                    {0x01, 0x02, 0x05, 0x00, 0x00, 0x00, 0x50, 0x01, 0x05, 0x00, 0x00, 0x01, 0xBB, 0x00}}));
}

// The format cannot tell an unset text from an empty one. Both optional texts are left unset here,
// yet they hold a value after reading, so comparing an event with its copy needs care.
TEST(MetricWire, AbsentLogTextIsOneZeroByteAndReadsBackPresent) {
  SMLogEvent ev;
  ev.EventSource = EVENTSOURCE_FILE;
  ev.Severity = 3;
  ev.LogContent = "x";
  Bytes body = {0x01, 0x03, 0x00, 0x01, 'x', 0x00, 0, 0, 0, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(WriteOf(ev), BlobOf(body));
  SMLogEvent back = ReadOf<SMLogEvent>(BlobOf(body));
  ASSERT_TRUE(back.FilePath.has_value());
  EXPECT_EQ(*back.FilePath, "");
  ASSERT_TRUE(back.WinSourceName.has_value());
  EXPECT_EQ(back.LogContent, "x");
}

TEST(MetricWire, DownCheckRecordsBlob) {
  SMDownCheckPack pack;
  SetTestHeader(pack);
  pack.ver = 1;
  pack.SetRecords({});
  // An empty list still has its two-byte count, so Records is never empty after SetRecords.
  EXPECT_EQ(pack.Records, (Bytes{0x00, 0x00}));
  EXPECT_EQ(pack.RecordCount, 0);
  // After the header come ver and then Records as a blob, which is why a length byte of 2 stands
  // before the two zero count bytes.
  EXPECT_EQ(WriteOf(pack), Concat({kTestHeader, {0x01, 0x02, 0x00, 0x00, 0x00}}));

  pack.SetRecords({{"web", "h", 80, true}});
  // Count 1, then "web" and "h" behind their length bytes, the port in four bytes (0x50 is 80) and
  // the alive flag.
  EXPECT_EQ(pack.Records, (Bytes{0x00, 0x01, 0x03, 'w', 'e', 'b', 0x01, 'h', 0, 0, 0, 0x50, 0x01}));
  EXPECT_EQ(pack.RecordCount, 1);
}

TEST(MetricWire, PingPackBodyIsOneBlob) {
  SMPingPack pack;
  SetTestHeader(pack);
  // The address has its top bit set and does not fit a positive int32. The cast keeps the bits, so
  // the wire shows C0 A8 00 01 although the field itself is negative.
  pack.IP = static_cast<std::int32_t>(0xC0A80001);
  pack.OS = 2;
  pack.Core = 8;
  Bytes body = Concat({kTestHeader, {0xC0, 0xA8, 0x00, 0x01, 0x00, 0x02, 0x00, 0x08}});
  EXPECT_EQ(WriteOf(pack), BlobOf(body));
  auto back = ReadOf<SMPingPack>(BlobOf(body));
  EXPECT_EQ(back.Core, 8);
  EXPECT_EQ(back.IP, pack.IP);
  // The 9 comes from the shared test header, so this checks that the header is read from inside
  // the blob.
  EXPECT_EQ(back.Time, 9);
}

}  // namespace
}  // namespace ostrel
