// Win32_LogicalDisk: mounted local block-device filesystems (drive type 3) and network
// filesystems (4) with a size; the mount point is the drive's name.
#include <sys/statvfs.h>

#include "platform/linux/logical_disks.h"
#include "platform/wmi_classes.h"

namespace ostrel::platform {

Error QueryRows(std::vector<Win32_LogicalDisk>& out) {
  out.clear();
  for (const auto& d : procfs::HostLogicalDisks()) {
    struct statvfs st {};
    if (::statvfs(d.mount_point.c_str(), &st) != 0) continue;  // unmounted meanwhile, or a hung share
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
