// Which mounts are logical disks.
#include "platform/linux/logical_disks.h"

#include <gtest/gtest.h>

#include "platform/linux/fixture.h"

namespace ostrel::platform::procfs {
namespace {

using ostrel::testing::Fixture;

TEST(LogicalDisks, LocalDevicesAndNetworkShares) {
  auto disks =
      SelectLogicalDisks(ParseMountInfo(Fixture("mountinfo.txt")), ParseDiskStats(Fixture("diskstats.txt")));
  std::vector<std::string> points;
  for (const auto& d : disks) points.push_back(d.mount_point);
  // Not: /proc, /dev, /tmp (no device), /etc/hosts (a bind mount of a file), /mnt/again
  // (vda a second time), /snap/core/1 (a read-only image).
  EXPECT_EQ(points, (std::vector<std::string>{"/", "/boot", "/home", "/mnt/nas", "/mnt/my share"}));
  EXPECT_EQ(disks[0].block_device, "vda");
  EXPECT_EQ(disks[0].drive_type, 3);
  EXPECT_EQ(disks[1].block_device, "sda1");
  EXPECT_EQ(disks[2].block_device, "sdb2");  // btrfs: found by its source
  EXPECT_EQ(disks[2].fs_type, "btrfs");
  EXPECT_EQ(disks[3].drive_type, 4);
  EXPECT_EQ(disks[3].block_device, "");
  EXPECT_EQ(disks[4].fs_type, "cifs");
}

// LVM and LUKS volumes are counted as "dm-N" while mounts name them "/dev/mapper/NAME";
// btrfs on them carries an anonymous device number, so only the mapped name finds the device.
// ZFS datasets have no block device at all and are still disks with space.
TEST(LogicalDisks, DeviceMapperVolumesAndZfsDatasets) {
  const std::string sys = std::string(OSTREL_TEST_DATA) + "/linux/sys";
  auto disks = SelectLogicalDisks(ParseMountInfo(Fixture("mountinfo_dm_zfs.txt")),
                                  ParseDiskStats(Fixture("diskstats_dm.txt")),
                                  [&](const std::string& source) { return HostDeviceNumber(source, sys); });
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& d : disks) got.emplace_back(d.mount_point, d.block_device);
  // Not: /proc, /mnt/backups-again (the same dataset again), /mnt/gone (no such mapped device).
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"/", "dm-0"},
                                                                   {"/boot", "sda1"},
                                                                   {"/home", "dm-1"},
                                                                   {"/srv/data", "dm-2"},
                                                                   {"/tank", ""},
                                                                   {"/tank/backups", ""}}));
  EXPECT_EQ(disks[4].fs_type, "zfs");
  EXPECT_EQ(disks[4].drive_type, 3);
}

TEST(LogicalDisks, DeviceNumberOfAMountSource) {
  const std::string sys = std::string(OSTREL_TEST_DATA) + "/linux/sys";
  using Number = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  EXPECT_EQ(HostDeviceNumber("/dev/mapper/vg-home", sys), (Number{{253, 1}}));
  EXPECT_EQ(HostDeviceNumber("/dev/mapper/luks-7f3a", sys), (Number{{253, 2}}));
  EXPECT_EQ(HostDeviceNumber("/dev/mapper/none", sys), Number{});
  EXPECT_EQ(HostDeviceNumber("tank/backups", sys), Number{});
  EXPECT_EQ(HostDeviceNumber("/dev/null", sys), Number{});  // a character device
}

}  // namespace
}  // namespace ostrel::platform::procfs
