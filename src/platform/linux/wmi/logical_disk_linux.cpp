// Win32_LogicalDisk: mounted local block-device filesystems (drive type 3) and network
// filesystems (4) with a size; the mount point is the drive's name.
#include <sys/statvfs.h>

#include "platform/linux/logical_disks.h"
#include "platform/linux/space_probe.h"
#include "platform/wmi_classes.h"
#include "util/no_destructor.h"

namespace ostrel::platform {

Error QueryRows(std::vector<Win32_LogicalDisk>& out) {
  // Hung shares keep their query threads until the server answers, even at exit.
  static NoDestructor<procfs::SpaceProbe> network_space;
  out.clear();
  for (const auto& d : procfs::HostLogicalDisks()) {
    struct statvfs st {};
    if (d.drive_type == 4) {
      auto space = network_space->Space(d.mount_point);
      if (!space) continue;  // unmounted meanwhile, or a share that does not answer
      st = *space;
    } else if (::statvfs(d.mount_point.c_str(), &st) != 0) {
      continue;  // unmounted meanwhile
    }
    std::uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    Win32_LogicalDisk row;
    row.Size = static_cast<std::uint64_t>(st.f_blocks) * unit;
    if (row.Size == 0) continue;
    // What the disk's users can still write (the blocks kept for root are not free to them).
    row.FreeSpace = static_cast<std::uint64_t>(st.f_bavail) * unit;
    row.DeviceID = d.mount_point;
    row.FileSystem = d.fs_type;
    row.BlockSize = static_cast<std::uint64_t>(st.f_bsize);
    row.BlockDevice = d.block_device;
    row.MountOptions = d.options;
    row.DriveType = d.drive_type;
    out.push_back(std::move(row));
  }
  return Error();
}

}  // namespace ostrel::platform
