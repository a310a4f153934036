// Parsers of the system-wide kernel tables, on saved copies.
#include <gtest/gtest.h>

#include "platform/linux/diskstats_parse.h"
#include "platform/linux/fixture.h"
#include "platform/linux/meminfo_parse.h"
#include "platform/linux/mountinfo_parse.h"
#include "platform/linux/net_snmp_parse.h"
#include "platform/linux/proc_stat_parse.h"

namespace ostrel::platform::procfs {
namespace {

using ostrel::testing::Fixture;

TEST(ProcStatParse, TotalsPerProcessorWithGapsAndRunQueue) {
  ProcStat st = ParseProcStat(Fixture("proc_stat.txt"));
  EXPECT_EQ(st.total.user, 427424u);
  EXPECT_EQ(st.total.nice, 48888u);
  EXPECT_EQ(st.total.irq, 10u);
  EXPECT_EQ(st.total.steal, 896u);
  // The expected sum is spelled out field by field and comes to 613237, so a field that Total()
  // dropped or counted twice would show up as a difference.
  EXPECT_EQ(st.total.Total(), 427424u + 48888 + 34332 + 101138 + 409 + 10 + 140 + 896);
  // The vector is indexed by processor number, so its size is the highest number seen plus one and
  // a missing processor stays as an empty optional. This has to be an ASSERT, since the lines
  // below index up to 2.
  ASSERT_EQ(st.cpu.size(), 3u);  // cpu1 is offline
  EXPECT_TRUE(st.cpu[0].has_value());
  EXPECT_FALSE(st.cpu[1].has_value());
  ASSERT_TRUE(st.cpu[2].has_value());
  EXPECT_EQ(st.cpu[2]->iowait, 370u);
  EXPECT_EQ(st.procs_running, 5);
  EXPECT_EQ(st.btime, 1760000000);
  EXPECT_EQ(st.ctxt, 2192676u);
}

// The number is an index into the vector, so accepting 99999999 would grow it to a hundred million
// slots for one bad line. The line after it must still be read: cpu1 gives a size of 2, with slot
// 0 empty.
TEST(ProcStatParse, HugeProcessorNumberIsIgnored) {
  ProcStat st = ParseProcStat("cpu 1 2 3 4\ncpu99999999 1 2 3 4\ncpu1 5 6 7 8\n");
  EXPECT_EQ(st.cpu.size(), 2u);
  EXPECT_EQ(st.cpu[1]->user, 5u);
  EXPECT_EQ(st.cpu[1]->iowait, 0u);  // short line: missing fields are 0
}

TEST(MemInfoParse, KilobytesBecomeBytes) {
  auto m = ParseMemInfo(Fixture("meminfo.txt"));
  // 24683536 kB is 25275940864 bytes, which does not fit in 32 bits, hence the ull operand.
  EXPECT_EQ(m.at("MemTotal"), 24683536ull * 1024);
  EXPECT_EQ(m.at("MemAvailable"), 20000000ull * 1024);
  EXPECT_EQ(m.at("SReclaimable"), 500000ull * 1024);
  EXPECT_EQ(m.at("HugePages_Total"), 0u);  // no unit: as it is
  auto v = ParseVmStat(Fixture("vmstat.txt"));
  EXPECT_EQ(v.at("pgfault"), 98765432u);
}

// Shared memory (tmpfs, shm segments) sits in Cached but cannot be dropped.
TEST(MemInfoParse, ReclaimableCacheIsCachedLessShmem) {
  auto m = ParseMemInfo(Fixture("meminfo.txt"));
  // (4567890 - 12345) * 1024 = 4664878080 bytes.
  EXPECT_EQ(ReclaimableCache(m), (4567890ull - 12345) * 1024);
  // With Shmem one above Cached, a plain unsigned subtraction would wrap to a huge cache size
  // instead of giving 0.
  m["Shmem"] = m["Cached"] + 1;  // never below 0
  EXPECT_EQ(ReclaimableCache(m), 0u);
}

TEST(MountInfoParse, FieldsOptionalTagsAndEscapes) {
  auto m = ParseMountInfo(Fixture("mountinfo.txt"));
  ASSERT_EQ(m.size(), 11u);  // the garbage line is skipped
  EXPECT_EQ(m[2].mount_point, "/");
  EXPECT_EQ(m[2].major, 254u);
  EXPECT_EQ(m[2].fs_type, "ext4");
  EXPECT_EQ(m[2].source, "/dev/vda");
  // The number of optional fields varies and a lone "-" ends them, so the type has to be found
  // from that separator and not by a fixed column.
  EXPECT_EQ(m[3].fs_type, "ext4");  // after the optional "shared:5"
  EXPECT_EQ(m[6].root, "/@home");
  EXPECT_EQ(m[6].fs_type, "btrfs");  // after two optional fields
  // The kernel writes a space in a path as \040, which must be decoded after the line is split, or
  // the path would break in two.
  EXPECT_EQ(m[8].mount_point, "/mnt/my share");
  EXPECT_EQ(m[8].source, "//srv/share");
}

TEST(SwapsParse, SizesInKilobytes) {
  auto s = ParseSwaps(Fixture("swaps.txt"));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].filename, "/dev/sda3");
  EXPECT_EQ(s[0].size_kb, 1048572u);
  EXPECT_EQ(s[0].used_kb, 10240u);
  // A space inside the name must not shift the size columns that follow it.
  EXPECT_EQ(s[1].filename, "/swap file");
}

TEST(DiskStatsParse, OldAndNewLayouts) {
  auto d = ParseDiskStats(Fixture("diskstats.txt"));
  ASSERT_EQ(d.size(), 6u);
  EXPECT_EQ(d[1].name, "vda");
  EXPECT_EQ(d[1].reads, 45305u);
  EXPECT_EQ(d[1].sectors_read, 3687602u);
  EXPECT_EQ(d[1].writes, 20598u);
  EXPECT_EQ(d[1].sectors_written, 5454904u);
  EXPECT_EQ(d[1].io_ms, 10100u);
  EXPECT_EQ(d[1].weighted_ms, 48334u);
  EXPECT_EQ(d[3].name, "sda1");  // 11 fields only (older kernels)
  // The weighted time is the last of the eleven statistics, so reading it here shows that the
  // short layout is taken in full.
  EXPECT_EQ(d[3].weighted_ms, 58u);
}

TEST(NetSnmpParse, TcpCountersByName) {
  auto t = ParseNetSnmp(Fixture("net_snmp.txt"), "Tcp");
  EXPECT_EQ(t.at("CurrEstab"), 7);
  // The -1 is why the values are signed.
  EXPECT_EQ(t.at("MaxConn"), -1);
  EXPECT_EQ(t.at("RetransSegs"), 11);
  EXPECT_EQ(ParseNetSnmp(Fixture("net_snmp.txt"), "Udp").at("NoPorts"), 2);
  EXPECT_TRUE(ParseNetSnmp(Fixture("net_snmp.txt"), "Icmp").empty());
}

}  // namespace
}  // namespace ostrel::platform::procfs
