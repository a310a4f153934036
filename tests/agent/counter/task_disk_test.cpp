// The disk task: space arithmetic, the disk limit, counters, hashes.
#include "agent/counter/task_disk.h"

#include <gtest/gtest.h>

#include "agent/counter/pack_capture.h"
#include "lang/pack/sm_disk_perf_pack.h"
#include "osinfo/pdh/fake_counters.h"
#include "osinfo/wmi/wmi.h"
#include "util/hash/hash.h"

namespace ostrel::counter {
namespace {

using platform::CounterType;
using platform::Win32_LogicalDisk;

TEST(TaskDisk, SpaceFigures) {
  Win32_LogicalDisk row;
  row.DeviceID = "/data";
  row.Size = 100'000'000'000;
  row.FreeSpace = 25'000'000'000;
  // 0x1'0000'1000 does not fit 32 bits; cutting off the upper part leaves 0x1000.
  row.BlockSize = 0x1'0000'1000;  // low 32 bits go out
  DiskPerf d = DiskSpaceOf(row);
  EXPECT_EQ(d.UsedSpace, 75'000'000'000u);
  EXPECT_FLOAT_EQ(d.FreePercent, 25);
  EXPECT_FLOAT_EQ(d.UsedPercent, 75);
  EXPECT_EQ(d.MountPoint, "/data");
  EXPECT_EQ(d.FileSystem, "");  // none given
  EXPECT_EQ(d.Blksize, 0x1000);
  // The sizes are unsigned, so size - free would wrap round to a huge number here; used space is
  // held at 0 instead.
  row.FreeSpace = row.Size + 1;  // never a negative use
  EXPECT_EQ(DiskSpaceOf(row).UsedSpace, 0u);
}

TEST(TaskDisk, LimitKeepsTheFirstRows) {
  // A limit above the row count keeps all four rows, and zero or a negative limit keeps none, so a
  // negative value does not mean "no limit".
  struct Case {
    int limit;
    std::size_t want;
  } cases[] = {{2, 2}, {30, 4}, {4, 4}, {0, 0}, {-1, 0}};
  for (const auto& c : cases) {
    std::vector<Win32_LogicalDisk> rows(4);
    for (int i = 0; i < 4; ++i) rows[static_cast<std::size_t>(i)].DeviceID = std::to_string(i);
    LimitDisks(rows, c.limit);
    ASSERT_EQ(rows.size(), c.want) << c.limit;
    if (!rows.empty()) {
      EXPECT_EQ(rows[0].DeviceID, "0");
    }
  }
}

TEST(TaskDisk, CountersPerDiskAndTheDiskTimeCap) {
  wmi::SetConnectedForTest(true);
  std::vector<Win32_LogicalDisk> rows;
  // The rows come from the real host, and the fake counters are then named after them, since
  // GetDisk() looks counters up by device id.
  ASSERT_FALSE(platform::QueryRows(rows));
  if (rows.empty()) GTEST_SKIP() << "no logical disk on this host";
  ostrel::testing::FakeCounters fake;
  for (const auto& r : rows) {
    std::string base = "\\LogicalDisk(" + r.DeviceID + ")\\";
    // Disk time of 180 has to come out as 100, while the queue length of 2 passes through
    // unchanged.
    fake.Set(base + "% Disk Time", CounterType::kRawCount, 180);
    fake.Set(base + "Avg. Disk Queue Length", CounterType::kRawCount, 2);
    fake.Set(base + "Disk Reads/sec", CounterType::kRawCount, 11);
    fake.Set(base + "Disk Writes/sec", CounterType::kRawCount, 12);
    fake.Set(base + "Disk Read Bytes/sec", CounterType::kRawCount, 13);
    fake.Set(base + "Disk Write Bytes/sec", CounterType::kRawCount, 14);
  }
  auto [disks, err] = GetDisk(30);
  EXPECT_FALSE(err);
  ASSERT_EQ(disks.size(), std::min<std::size_t>(rows.size(), 30));
  EXPECT_FLOAT_EQ(disks[0].IOPercent, 100);
  EXPECT_FLOAT_EQ(disks[0].QueueLength, 2);
  EXPECT_EQ(disks[0].ReadIops, 11);
  EXPECT_EQ(disks[0].WriteIops, 12);
  EXPECT_EQ(disks[0].ReadBps, 13);
  EXPECT_EQ(disks[0].WriteBps, 14);
  EXPECT_EQ(fake.collects, 1);  // every disk and counter from one reading of the host's files
}

TEST(TaskDisk, PackCarriesHashesAndSendsTheTexts) {
  wmi::SetConnectedForTest(true);
  ostrel::testing::PackCapture capture;
  // The limit is a callback, not a number; 30 leaves room for the host's disks, as the row count
  // below is compared in full.
  TaskDisk task([] { return 30; });
  auto pack = task.process(2, 5, 6, 7);
  ASSERT_NE(pack, nullptr);
  auto* disk = dynamic_cast<SMDiskPerfPack*>(pack.get());
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(disk->OS, 2);
  std::vector<Win32_LogicalDisk> rows;
  platform::QueryRows(rows);
  ASSERT_EQ(disk->Disk.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Device and mount point are the same string here, so both hashes are equal, yet the text is
    // sent twice, under 21 and under 22. The file system's text goes under 23. The pack itself
    // carries only hashes, so without these texts a receiver could not show the names.
    EXPECT_EQ(disk->Disk[i].DeviceID, HashStr(rows[i].DeviceID));
    EXPECT_EQ(disk->Disk[i].MountPoint, HashStr(rows[i].DeviceID));
    EXPECT_TRUE(capture.HasText(21, HashStr(rows[i].DeviceID), rows[i].DeviceID));
    EXPECT_TRUE(capture.HasText(22, HashStr(rows[i].DeviceID), rows[i].DeviceID));
    EXPECT_TRUE(capture.HasText(23, HashStr(*rows[i].FileSystem), *rows[i].FileSystem));
    EXPECT_EQ(disk->Disk[i].MountOption, 0);
  }
  // A limit of 0 still gives a pack, with an empty disk list, not null.
  TaskDisk none([] { return 0; });
  auto empty = none.process(2, 5, 6, 7);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(dynamic_cast<SMDiskPerfPack*>(empty.get())->Disk.empty());
}

TEST(TaskDisk, WithoutManagementQueriesThePackIsEmpty) {
  // The flag is process-wide, so it is set back at the end for the tests that follow.
  wmi::SetConnectedForTest(false);
  auto [disks, err] = GetDisk(30);
  EXPECT_TRUE(disks.empty());
  // The message is compared in full, so its wording has to stay exactly the same on both sides.
  EXPECT_EQ(err.Message(), "configration wmi.enabled=false");
  wmi::SetConnectedForTest(true);
}

}  // namespace
}  // namespace ostrel::counter
