#include "platform/linux/logical_disks.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <set>

#include "platform/linux/procfs_read.h"
#include "platform/linux/text_fields.h"

namespace ostrel::platform::procfs {
namespace {

// Read-only images (snap packages, live media) are always full; they are not disks to watch.
bool IsImageFilesystem(std::string_view t) { return t == "squashfs" || t == "iso9660"; }

constexpr std::string_view kDev = "/dev/";

const DiskStat* FindDevice(const MountEntry& m, const std::vector<DiskStat>& devices,
                           const DeviceNumberOf& device_of) {
  auto by_number = [&](std::uint32_t major, std::uint32_t minor) -> const DiskStat* {
    for (const auto& d : devices)
      if (d.major == major && d.minor == minor) return &d;
    return nullptr;
  };
  if (m.major != 0) {
    if (const DiskStat* d = by_number(m.major, m.minor)) return d;
  }
  // Filesystems on an anonymous device number (btrfs) name their device as the source.
  if (m.source.compare(0, kDev.size(), kDev) != 0) return nullptr;
  std::string_view name = std::string_view(m.source).substr(m.source.rfind('/') + 1);
  for (const auto& d : devices)
    if (d.name == name) return &d;
  // "/dev/mapper/vg-root" is counted as "dm-0": the device number tells which.
  if (device_of) {
    if (auto number = device_of(m.source)) return by_number(number->first, number->second);
  }
  return nullptr;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseDeviceNumber(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  std::size_t colon = text.find(':');
  std::uint32_t major = 0, minor = 0;
  if (colon == std::string_view::npos || !ParseNumber(text.substr(0, colon), major) ||
      !ParseNumber(text.substr(colon + 1), minor))
    return std::nullopt;
  return std::pair{major, minor};
}

}  // namespace

bool IsNetworkFilesystem(std::string_view t) {
  return t == "nfs" || t == "nfs4" || t == "cifs" || t == "smb3" || t == "smbfs";
}

std::vector<LogicalDiskMount> SelectLogicalDisks(const std::vector<MountEntry>& mounts,
                                                 const std::vector<DiskStat>& devices,
                                                 const DeviceNumberOf& device_of) {
  std::vector<LogicalDiskMount> out;
  std::set<std::string> seen;  // devices, datasets or network sources already listed
  for (const auto& m : mounts) {
    LogicalDiskMount d;
    d.mount_point = m.mount_point;
    d.fs_type = m.fs_type;
    d.options = m.options;
    std::string identity;
    if (IsNetworkFilesystem(m.fs_type)) {
      d.drive_type = 4;
      identity = "net:" + m.source;
    } else if (m.fs_type == "zfs") {
      // A dataset has space of its own but no block device: its I/O figures read 0.
      identity = "zfs:" + m.source;
    } else {
      if (IsImageFilesystem(m.fs_type)) continue;
      // A bind mount of a directory or file inside a filesystem (a container's /etc/hosts) is
      // not a disk of its own; btrfs mounts its subvolumes that way, so those stay.
      if (m.root != "/" && m.fs_type != "btrfs") continue;
      const DiskStat* dev = FindDevice(m, devices, device_of);
      if (!dev) continue;
      d.block_device = dev->name;
      identity = "dev:" + dev->name;
    }
    if (!seen.insert(identity).second) continue;
    out.push_back(std::move(d));
  }
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> HostDeviceNumber(const std::string& source,
                                                                        const std::string& sys_root) {
  if (source.compare(0, kDev.size(), kDev) != 0) return std::nullopt;
  struct stat st {};
  if (::stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
    return std::pair{static_cast<std::uint32_t>(major(st.st_rdev)),
                     static_cast<std::uint32_t>(minor(st.st_rdev))};
  // A container's /dev may lack the node: find the mapped device by its name.
  constexpr std::string_view kMapper = "/dev/mapper/";
  if (source.compare(0, kMapper.size(), kMapper) != 0) return std::nullopt;
  std::string want = source.substr(kMapper.size());
  std::string block = sys_root + "/block";
  DIR* dir = ::opendir(block.c_str());
  if (!dir) return std::nullopt;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> found;
  std::string text;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name.substr(0, 3) != "dm-") continue;
    std::string base = block + "/" + e->d_name;
    if (ReadKernelFile(base + "/dm/name", text) != 0) continue;
    while (!text.empty() && text.back() == '\n') text.pop_back();
    if (text != want) continue;
    if (ReadKernelFile(base + "/dev", text) == 0) found = ParseDeviceNumber(text);
    break;
  }
  ::closedir(dir);
  return found;
}

std::vector<LogicalDiskMount> HostLogicalDisks(std::string_view mountinfo,
                                               const std::vector<DiskStat>& devices) {
  return SelectLogicalDisks(ParseMountInfo(mountinfo), devices,
                            [](const std::string& source) { return HostDeviceNumber(source); });
}

std::vector<LogicalDiskMount> HostLogicalDisks() {
  std::string mounts, stats;
  if (ReadKernelFile("/proc/self/mountinfo", mounts) != 0) return {};
  ReadKernelFile("/proc/diskstats", stats);
  return HostLogicalDisks(mounts, ParseDiskStats(stats));
}

}  // namespace ostrel::platform::procfs
