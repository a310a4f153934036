// Which mounts are the host's logical disks: local block-device filesystems, ZFS datasets
// and network filesystems, one row per filesystem (a device mounted again is not listed twice).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/diskstats_parse.h"
#include "platform/linux/mountinfo_parse.h"

namespace ostrel::platform::procfs {

struct LogicalDiskMount {
  std::string mount_point;
  std::string fs_type;
  std::string options;
  std::string block_device;  // the /proc/diskstats name; empty for network filesystems and ZFS
  int drive_type = 3;        // 3 local, 4 network
};

bool IsNetworkFilesystem(std::string_view fs_type);

// The device number of a mount source such as "/dev/mapper/vg-root", when it names a block device.
using DeviceNumberOf =
    std::function<std::optional<std::pair<std::uint32_t, std::uint32_t>>(const std::string&)>;

// Pure selection from the mount table and the block devices the kernel counts. Sources that
// name their device only by path (btrfs on an anonymous device number) are found through
// `device_of` when given.
std::vector<LogicalDiskMount> SelectLogicalDisks(const std::vector<MountEntry>& mounts,
                                                 const std::vector<DiskStat>& devices,
                                                 const DeviceNumberOf& device_of = nullptr);

// The device number of a /dev path on a host whose sysfs is at `sys_root` ("/sys"): the node
// itself when /dev has it, else a device-mapper name ("/dev/mapper/NAME") looked up among
// the mapped devices' names (sys_root/block/dm-N/dm/name, sys_root/block/dm-N/dev).
std::optional<std::pair<std::uint32_t, std::uint32_t>> HostDeviceNumber(const std::string& source,
                                                                        const std::string& sys_root = "/sys");

// The selection on the running host from mountinfo and diskstats texts already read.
std::vector<LogicalDiskMount> HostLogicalDisks(std::string_view mountinfo,
                                               const std::vector<DiskStat>& devices);
// The selection on the running host (reads both files).
std::vector<LogicalDiskMount> HostLogicalDisks();

}  // namespace ostrel::platform::procfs
