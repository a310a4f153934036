#include "platform/linux/logical_disks.h"

#include <set>

#include "platform/linux/procfs_read.h"

namespace ostrel::platform::procfs {
namespace {

// Read-only images (snap packages, live media) are always full; they are not disks to watch.
bool IsImageFilesystem(std::string_view t) { return t == "squashfs" || t == "iso9660"; }

const DiskStat* FindDevice(const MountEntry& m, const std::vector<DiskStat>& devices) {
  if (m.major != 0) {
    for (const auto& d : devices)
      if (d.major == m.major && d.minor == m.minor) return &d;
  }
  // Filesystems on an anonymous device number (btrfs) name their device as the source.
  constexpr std::string_view kDev = "/dev/";
  if (m.source.compare(0, kDev.size(), kDev) == 0) {
    std::string_view name = std::string_view(m.source).substr(m.source.rfind('/') + 1);
    for (const auto& d : devices)
      if (d.name == name) return &d;
  }
  return nullptr;
}

}  // namespace

bool IsNetworkFilesystem(std::string_view t) {
  return t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs";
}

std::vector<LogicalDiskMount> SelectLogicalDisks(const std::vector<MountEntry>& mounts,
                                                 const std::vector<DiskStat>& devices) {
  std::vector<LogicalDiskMount> out;
  std::set<std::string> seen;  // devices or network sources already listed
  for (const auto& m : mounts) {
    LogicalDiskMount d;
    d.mount_point = m.mount_point;
    d.fs_type = m.fs_type;
    d.options = m.options;
    std::string identity;
    if (IsNetworkFilesystem(m.fs_type)) {
      d.drive_type = 4;
      identity = "net:" + m.source;
    } else {
      if (IsImageFilesystem(m.fs_type)) continue;
      // A bind mount of a directory or file inside a filesystem (a container's /etc/hosts) is
      // not a disk of its own; btrfs mounts its subvolumes that way, so those stay.
      if (m.root != "/" && m.fs_type != "btrfs") continue;
      const DiskStat* dev = FindDevice(m, devices);
      if (!dev) continue;
      d.block_device = dev->name;
      identity = "dev:" + dev->name;
    }
    if (!seen.insert(identity).second) continue;
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<LogicalDiskMount> HostLogicalDisks() {
  std::string mounts, stats;
  if (ReadKernelFile("/proc/self/mountinfo", mounts) != 0) return {};
  ReadKernelFile("/proc/diskstats", stats);
  return SelectLogicalDisks(ParseMountInfo(mounts), ParseDiskStats(stats));
}

}  // namespace ostrel::platform::procfs
