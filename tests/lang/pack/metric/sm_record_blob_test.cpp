// Records written straight into the pack's writer must give the same bytes as
// the fields written to a writer of their own and framed with WriteBlob, at
// every length form of the blob prefix.
#include <gtest/gtest.h>

#include "lang/pack/sm_log_event_pack.h"
#include "lang/pack/sm_net_perf_pack.h"
#include "lang/pack/sm_proc_perf_pack.h"
#include "metric_test_util.h"

namespace ostrel {
namespace {

using testing::BlobOf;
using testing::ReadOf;
using testing::WriteOf;

Bytes ReferenceLogEvent(const SMLogEvent& e) {
  DataOutputX o(64);
  o.WriteByte(e.EventSource).WriteByte(e.Severity).WriteText(e.FilePath.value_or(""));
  o.WriteText(e.LogContent.value_or("")).WriteText(e.WinLogFile.value_or("")).WriteInt(e.WinType);
  o.WriteText(e.WinSourceName.value_or("")).WriteInt(e.WinEventCode).WriteLong(e.WinCreateTime);
  return BlobOf(o.Buffer());
}

Bytes ReferenceProc(const ProcPerf& p) {
  DataOutputX o(64);
  o.WriteInt(p.Ppid)
      .WriteInt(p.Pid)
      .WriteFloat(p.Cpu)
      .WriteDecimal(p.MemoryBytes)
      .WriteFloat(p.MemoryPercent);
  o.WriteFloat(p.ReadBps).WriteFloat(p.WriteBps).WriteInt(p.Cmd1).WriteInt(p.Cmd2).WriteFloat(p.ReadIops);
  o.WriteFloat(p.WriteIops).WriteInt(p.User).WriteInt(p.State).WriteLong(p.CreateTime).WriteDecimal(p.Group);
  o.WriteDecimal(static_cast<std::int64_t>(p.Net.size()));
  for (const auto& n : p.Net) {
    DataOutputX r(16);
    r.WriteInt(n.IP).WriteShort(n.Port).WriteInt(n.Count);
    o.WriteBlob(r.Buffer());
  }
  o.WriteDecimal(static_cast<std::int64_t>(p.File.size()));
  for (const auto& f : p.File) {
    DataOutputX r(16);
    r.WriteInt(f.FilePath).WriteLong(f.Size);
    o.WriteBlob(r.Buffer());
  }
  o.WriteDecimal(p.MemoryShared).WriteDecimal(p.OpenFileDescriptors);
  return BlobOf(o.Buffer());
}

TEST(MetricRecordBlob, LogEventAtEveryPrefixLength) {
  // The body is 21 bytes plus the content and its own prefix: these lengths put
  // the record's blob at 253/254, around the stack buffer, and at 65535/65536 bytes.
  for (std::size_t n : {0u, 1u, 231u, 232u, 233u, 487u, 488u, 489u, 490u, 65511u, 65512u, 65513u, 70000u}) {
    SMLogEvent e;
    e.EventSource = EVENTSOURCE_SCRIPT;
    e.Severity = 1;
    e.FilePath = "cmd /c dir";
    e.LogContent = std::string(n, 'z');
    e.WinLogFile = "";  // a reader gives present texts
    e.WinSourceName = "";
    e.WinCreateTime = -1;
    Bytes got = WriteOf(e);
    ASSERT_EQ(got, ReferenceLogEvent(e)) << n;
    EXPECT_EQ(ReadOf<SMLogEvent>(got), e) << n;
  }
}

TEST(MetricRecordBlob, ProcessWithNestedListsOfManySizes) {
  for (int ports : {0, 1, 3, 22, 23, 45, 46, 6000}) {
    ProcPerf p;
    p.Pid = ports;
    p.MemoryBytes = 1LL << 45;
    p.Group = -129;
    p.MemoryShared = 8388608;
    for (int i = 0; i < ports; ++i) {
      p.Net.push_back({i, static_cast<std::uint16_t>(i), -i});
    }
    p.File = {{1, 2}, {3, -4}};
    Bytes got = WriteOf(p);
    ASSERT_EQ(got, ReferenceProc(p)) << ports;
    EXPECT_EQ(ReadOf<ProcPerf>(got), p) << ports;
  }
}

TEST(MetricRecordBlob, NetPerfWithLongAddressText) {
  NetPerf n;
  n.IP = Bytes(16, 0xAB);
  n.HwAddr = std::string(600, 'h');
  n.DroppedIn = 1;
  DataOutputX o(64);
  o.WriteInt(n.Desc).WriteBlob(n.IP).WriteText(n.HwAddr);
  for (int i = 0; i < 7; ++i) o.WriteDouble(0);
  o.WriteDouble(1).WriteInt(1);
  Bytes got = WriteOf(n);
  EXPECT_EQ(got, BlobOf(o.Buffer()));
  NetPerf back = ReadOf<NetPerf>(got);
  EXPECT_EQ(back.HwAddr, n.HwAddr);
  EXPECT_EQ(back.IP, n.IP);
  EXPECT_EQ(back.Count, 1);
}

}  // namespace
}  // namespace ostrel
