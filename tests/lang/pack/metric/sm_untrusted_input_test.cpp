// Reading metric packs from damaged or hostile input: counts, truncation, blob lengths.
#include <gtest/gtest.h>

#include <functional>

#include "lang/pack/sm_base_pack.h"
#include "lang/pack/sm_disk_perf_pack.h"
#include "lang/pack/sm_down_check_pack.h"
#include "lang/pack/sm_log_event_pack.h"
#include "lang/pack/sm_net_perf_pack.h"
#include "lang/pack/sm_proc_perf_pack.h"
#include "lang/pack/sm_tcp_perf_pack.h"
#include "metric_test_util.h"
#include "util/fault.h"

namespace ostrel {
namespace {

using testing::Concat;
using testing::kTestHeader;
using testing::ReadOf;
using testing::WriteOf;

// Encodes one count by itself so that a test can splice it between hand-written bytes.
// DecimalOf(-1), for example, gives a length byte of 1 and then 0xFF.
Bytes DecimalOf(std::int64_t v) {
  DataOutputX out(16);
  out.WriteDecimal(v);
  return std::move(out).ToByteArray();
}

// The OS code as a big-endian short. The disk, net and process packs have it between the header
// and the list count, while the port and log packs go straight from the header to the count, so
// their inputs leave it out.
const Bytes kOs2 = {0x00, 0x02};
const Bytes kPortRecord = {0x05, 0, 0, 0, 0x50, 0x01};  // TCPPortPerf 80 alive

// A refused count must throw instead of giving a short or empty list. Negative counts are refused
// here for disk and net packs, but the port and log packs take them as empty, as the next test
// shows.
TEST(MetricUntrusted, RefusedListCountsAbandonTheRead) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::function<void(const Bytes&)> read;
  };
  auto disk = [](const Bytes& b) { ReadOf<SMDiskPerfPack>(b); };
  auto net = [](const Bytes& b) { ReadOf<SMNetPerfPack>(b); };
  auto proc = [](const Bytes& b) { ReadOf<SMProcPerfPack>(b); };
  auto tcp = [](const Bytes& b) { ReadOf<SMTCPPerfPack>(b); };
  auto log = [](const Bytes& b) { ReadOf<SMLogEventPack>(b); };
  // 65537 is one above the largest accepted count. 65536 passes in ListsStopAtTheEndOfInput, so
  // the two tests together fix the bound exactly.
  const Case cases[] = {
      {"disk negative", Concat({kTestHeader, kOs2, DecimalOf(-1)}), disk},
      {"net negative", Concat({kTestHeader, kOs2, DecimalOf(INT64_MIN)}), net},
      {"proc oversized", Concat({kTestHeader, kOs2, DecimalOf(1LL << 40)}), proc},
      {"proc just above bound", Concat({kTestHeader, kOs2, DecimalOf(65537)}), proc},
      {"tcp oversized", Concat({kTestHeader, DecimalOf(INT64_MAX)}), tcp},
      {"log oversized", Concat({kTestHeader, DecimalOf(1LL << 31)}), log},
  };
  for (const auto& c : cases) {
    try {
      c.read(c.bytes);
      // Reached when the read returns normally. The failure is recorded without leaving the loop,
      // so the remaining cases still run.
      ADD_FAILURE() << c.name << ": no fault";
    } catch (const Fault& f) {
      // With a start position of 0, rfind can match only at the front, which makes this a prefix
      // test. The number after the prefix is not compared.
      EXPECT_EQ(std::string(f.what()).rfind("ILLEGAL MEMORY SIZE REQUEST ", 0), 0u) << c.name;
    }
  }
}

TEST(MetricUntrusted, NonPositiveCountsOfPortAndLogPacksGiveEmptyLists) {
  // The cast gives all the elements one type. Without it the braced list could not be deduced on
  // platforms where INT64_MIN is a long and not a long long.
  for (std::int64_t count : {0LL, -1LL, -(1LL << 40), static_cast<long long>(INT64_MIN)}) {
    // A complete port record follows the count, so an empty list means that the count stopped the
    // read and not that the data ran out.
    Bytes bytes = Concat({kTestHeader, DecimalOf(count), kPortRecord});
    EXPECT_TRUE(ReadOf<SMTCPPerfPack>(bytes).Ports.empty()) << count;
    EXPECT_TRUE(ReadOf<SMLogEventPack>(bytes).Events.empty()) << count;
  }
}

TEST(MetricUntrusted, ListsStopAtTheEndOfInput) {
  // Counts far above what follows: the reader keeps what is there and stops.
  Bytes tcp = Concat({kTestHeader, DecimalOf(65536), kPortRecord, kPortRecord});
  auto pack = ReadOf<SMTCPPerfPack>(tcp);
  ASSERT_EQ(pack.Ports.size(), 2u);
  EXPECT_EQ(pack.Ports[1], (TCPPortPerf{80, true}));

  // Nothing follows the count here, so the result must be no disks at all, not 50000 zero-filled
  // ones.
  Bytes disk = Concat({kTestHeader, kOs2, DecimalOf(50000)});
  EXPECT_TRUE(ReadOf<SMDiskPerfPack>(disk).Disk.empty());

  SMLogEvent ev;
  ev.LogContent = "boom";
  Bytes log = Concat({kTestHeader, DecimalOf(1000), WriteOf(ev)});
  auto events = ReadOf<SMLogEventPack>(log).Events;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].LogContent, "boom");
}

TEST(MetricUntrusted, TruncatedLastRecordKeepsItsBytesAndZerosTheRest) {
  SMDiskPerfPack pack;
  pack.OS = 2;
  DiskPerf d;
  d.DeviceID = 1;
  d.FreeSpace = 2;
  d.MountOption = 3;
  pack.Disk = {d, d};
  Bytes full = WriteOf(pack);
  // The cut takes the tail of the second disk record, including MountOption, its last four bytes,
  // but leaves DeviceID and FreeSpace near its start whole. The blob length in front of that
  // record still claims the full size, and the read must cope with that.
  Bytes cut(full.begin(), full.end() - 20);
  auto back = ReadOf<SMDiskPerfPack>(cut);
  ASSERT_EQ(back.Disk.size(), 2u);
  // The 1 in the fifteenth place is Count. The writer puts one there whatever the record holds, so
  // the expected value differs from d in that field.
  EXPECT_EQ(back.Disk[0], (DiskPerf{d.DeviceID, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 3}));
  EXPECT_EQ(back.Disk[1].DeviceID, 1);
  EXPECT_EQ(back.Disk[1].FreeSpace, 2);
  EXPECT_EQ(back.Disk[1].MountOption, 0);
}

TEST(MetricUntrusted, InnerProcessListsAreCheckedToo) {
  // The process fields that come before the endpoint list. Both halves of the test copy this
  // prefix and append their own list counts.
  DataOutputX proc(128);
  proc.WriteInt(10).WriteInt(20).WriteFloat(0).WriteDecimal(0).WriteFloat(0).WriteFloat(0).WriteFloat(0);
  proc.WriteInt(0).WriteInt(0).WriteFloat(0).WriteFloat(0).WriteInt(0).WriteInt(0).WriteLong(0).WriteDecimal(
      0);
  DataOutputX negative = proc;
  negative.WriteDecimal(-3);
  DataOutputX pack_bytes(128);
  // Wraps the process in a blob inside a pack with a list count of 1, so the fault has to come
  // from the inner endpoint count of -3 and not from the outer list.
  pack_bytes.WriteBytes(kTestHeader).WriteBytes(kOs2).WriteDecimal(1).WriteBlob(negative.Buffer());
  EXPECT_THROW(ReadOf<SMProcPerfPack>(pack_bytes.Buffer()), Fault);

  // A huge file count inside a small blob: only what the blob holds is read.
  DataOutputX many = proc;
  // No endpoints, then 60000 files, which is within the count bound. The single record has length
  // 0x0C, or 12: a four-byte 5 and an eight-byte 9.
  many.WriteDecimal(0).WriteDecimal(60000).WriteBytes(Bytes{0x0C, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 9});
  auto p = ReadOf<ProcPerf>(testing::BlobOf(many.Buffer()));
  ASSERT_EQ(p.File.size(), 1u);
  EXPECT_EQ(p.File[0], (ProcFilePerf{5, 9}));
}

TEST(MetricUntrusted, OversizedOrNegativeBlobLengthsAreRefused) {
  // The lead byte 0xFE announces a four-byte big-endian length. The last one is 0x01400001, or
  // 20971521, which is 20 * 1048576 + 1.
  const Bytes lengths[] = {
      {0xFE, 0x7F, 0xFF, 0xFF, 0xFF},  // 2 GiB
      {0xFE, 0xFF, 0xFF, 0xFF, 0xFE},  // -2
      {0xFE, 0x01, 0x40, 0x00, 0x01},  // one byte above 20 MiB
  };
  for (const Bytes& len : lengths) {
    EXPECT_THROW(ReadOf<SMBasePack>(len), Fault);
    // The bytes 0x01 0x01 are a list count of one, so the bad length belongs to the first port
    // record. In the base pack it comes first of all, because the whole body is one blob.
    EXPECT_THROW(ReadOf<SMTCPPerfPack>(Concat({kTestHeader, {0x01, 0x01}, len})), Fault);
  }
}

TEST(MetricUntrusted, EmptyInputReadsAsAnEmptyPack) {
  EXPECT_TRUE(ReadOf<SMProcPerfPack>({}).Proc.empty());
  auto base = ReadOf<SMBasePack>({});
  // With no bytes left OS reads as 0, and no Cpu block is created for that code.
  EXPECT_EQ(base.OS, 0);
  EXPECT_EQ(base.Cpu, nullptr);
  auto down = ReadOf<SMDownCheckPack>({});
  EXPECT_TRUE(down.Records.empty());
  EXPECT_TRUE(down.GetRecords().empty());
}

TEST(MetricUntrusted, DownCheckRecordsDecodeWithinTheirBytes) {
  SMDownCheckPack pack;
  pack.Records = {0xFF, 0xFF, 0x01, 'a'};  // count -1
  EXPECT_TRUE(pack.GetRecords().empty());
  // After the two-byte count come the length-prefixed texts "a" and "b", a four-byte port of 0x16
  // (22) and one byte for the flag. Decoding stops when these bytes are used up.
  pack.Records = {0x7F, 0xFF, 0x01, 'a', 0x01, 'b', 0, 0, 0, 0x16, 0x01};  // count 32767, one record
  EXPECT_EQ(pack.GetRecords(), (std::vector<DownCheckRec>{{"a", "b", 22, true}}));
}

TEST(MetricUntrusted, SetRecordsKeepsCountAndRecordsInStep) {
  // More records than the two-byte signed count can hold. Index 32766 is the last that fits, and
  // its port of 2 marks it, so the check on back() proves that the first 32767 records were kept
  // and in order.
  std::vector<DownCheckRec> records(40000, DownCheckRec{"n", "h", 1, true});
  records[32766].Port = 2;
  SMDownCheckPack pack;
  pack.SetRecords(records);
  EXPECT_EQ(pack.RecordCount, 32767);
  EXPECT_EQ(pack.Records[0], 0x7F);
  EXPECT_EQ(pack.Records[1], 0xFF);
  auto back = pack.GetRecords();
  ASSERT_EQ(back.size(), 32767u);
  EXPECT_EQ(back.back().Port, 2);
}

}  // namespace
}  // namespace ostrel
