// Which mounts are the host's logical disks: local block-device filesystems and
// network filesystems, one row per filesystem (a device mounted again is not listed twice).
#pragma once

#include <string>
#include <vector>

#include "platform/linux/diskstats_parse.h"
#include "platform/linux/mountinfo_parse.h"

namespace ostrel::platform::procfs {

struct LogicalDiskMount {
  std::string mount_point;
  std::string fs_type;
  std::string options;
  std::string block_device;  // the /proc/diskstats name; empty for network filesystems
  int drive_type = 3;        // 3 local, 4 network
};

bool IsNetworkFilesystem(std::string_view fs_type);

// Pure selection from the mount table and the block devices the kernel counts.
std::vector<LogicalDiskMount> SelectLogicalDisks(const std::vector<MountEntry>& mounts,
                                                 const std::vector<DiskStat>& devices);

// The selection on the running host.
std::vector<LogicalDiskMount> HostLogicalDisks();

}  // namespace ostrel::platform::procfs
