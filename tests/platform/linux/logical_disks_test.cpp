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

}  // namespace
}  // namespace ostrel::platform::procfs
