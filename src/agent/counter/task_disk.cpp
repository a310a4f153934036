/*
 * Reads the logical disks through WMI, joins each with its performance counters and turns the
 * result into an SMDiskPerfPack. GetDisk caps the rows, asks for all counters at once and builds
 * one DiskPerf per row, with DiskSpaceOf supplying the space part. TaskDisk::process then copies
 * these into the pack's own disk type and swaps each text for a hash. The path list and the loop
 * that reads the values must agree on row and counter order.
 */
#include "agent/counter/task_disk.h"

#include <algorithm>
#include <iterator>

#include "agent/data/data_channels.h"
#include "config/config.h"
#include "lang/pack/sm_disk_perf_pack.h"
#include "lang/pack/text_pack.h"
#include "osinfo/pdh/collect_query.h"
#include "osinfo/wmi/wmi.h"
#include "util/hash/hash.h"
#include "util/log.h"
#include "util/safe_for.h"

namespace ostrel::counter {
namespace {

// Hands the text over together with its hash before returning the hash, so a hash placed in the
// pack has had its text sent first.
std::int32_t SendText(std::uint8_t div, const std::string& text) {
  std::int32_t h = HashStr(text);
  data::SendHashText(div, h, text);
  return h;
}

}  // namespace

DiskPerf DiskSpaceOf(const platform::Win32_LogicalDisk& row) {
  DiskPerf d;
  d.DeviceID = row.DeviceID;
  // A drive has no separate mount point in this reading, so both fields carry the device ID, for
  // example C:.
  d.MountPoint = row.DeviceID;
  d.FileSystem = row.FileSystem.value_or("");
  // Free space above the size (a filesystem changing under the reading) is not negative use.
  std::uint64_t free = std::min(row.FreeSpace, row.Size);
  d.FreeSpace = free;
  d.UsedSpace = row.Size - free;
  d.TotalSpace = row.Size;
  // A size of 0 leaves both ratios at 0 instead of dividing by zero. With 200 of 800 bytes free
  // they are 25 and 75.
  if (row.Size != 0) {
    d.FreePercent = static_cast<float>(free) / static_cast<float>(row.Size) * 100;
    d.UsedPercent = static_cast<float>(row.Size - free) / static_cast<float>(row.Size) * 100;
  }
  // A missing block size becomes 0; a present one is cut to its low 32 bits, which leaves 4096
  // unchanged.
  d.Blksize =
      row.BlockSize ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*row.BlockSize & 0xFFFFFFFFu)) : 0;
  return d;
}

void LimitDisks(std::vector<platform::Win32_LogicalDisk>& rows, int limit) {
  // The sign is checked before the cast because -1 as a size_t would be the largest value and
  // would keep every row.
  std::size_t keep = limit > 0 ? static_cast<std::size_t>(limit) : 0;
  if (rows.size() > keep) rows.resize(keep);
}

std::pair<std::vector<DiskPerf>, Error> GetDisk(int limit) {
  std::vector<platform::Win32_LogicalDisk> rows;
  // In Win32_LogicalDisk, DriveType 3 is a local disk and 4 a network drive. The size condition
  // leaves out drives that report no capacity.
  Error err = wmi::Query(
      wmi::CreateQuery<platform::Win32_LogicalDisk>(" Where (DriveType=3 or DriveType=4) and Size > 0"),
      rows);
  std::vector<DiskPerf> out;
  if (!err) {
    // Cutting the list before the paths are built means that dropped disks cost no counter reads.
    LimitDisks(rows, limit);
    // Every disk's counters come from one collection: the mount table and the device totals
    // are read once a run, not once per counter and disk.
    static constexpr const char* kCounters[] = {"Disk Reads/sec",      "Disk Writes/sec",
                                                "Disk Read Bytes/sec", "Disk Write Bytes/sec",
                                                "% Disk Time",         "Avg. Disk Queue Length"};
    constexpr std::size_t kPerDisk = std::size(kCounters);
    std::vector<std::string> paths;
    paths.reserve(rows.size() * kPerDisk);
    for (const auto& row : rows)
      for (const char* c : kCounters) paths.push_back("\\LogicalDisk(" + row.DeviceID + ")\\" + c);
    auto v = pdh::CollectQueryDoubles(paths);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The values lie disk by disk, six to a disk, so the third disk starts at index 12. The
      // indexes below follow the order of kCounters; a counter inserted in the middle shifts them.
      const double* c = &v[i * kPerDisk];
      DiskPerf d = DiskSpaceOf(rows[i]);
      d.ReadIops = c[0];
      d.WriteIops = c[1];
      d.ReadBps = c[2];
      d.WriteBps = c[3];
      // Overlapping requests can push the disk time counter above 100, so a reading of 130 is
      // reported as 100.
      d.IOPercent = static_cast<float>(std::min(100.0, c[4]));
      d.QueueLength = static_cast<float>(c[5]);
      out.push_back(std::move(d));
    }
  }
  log::Debug("DiskWin err:", err);
  return {std::move(out), err};
}

TaskDisk::TaskDisk(LimitSource limit)
    : limit_(limit ? std::move(limit) : LimitSource([] { return config::GetConfig()->MaxDiskMount; })) {}

std::unique_ptr<Pack> TaskDisk::process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                        std::int64_t now) {
  int limit = limit_();
  std::unique_ptr<SMDiskPerfPack> pack;
  Safe("taskdisk", [&] {
    auto p = std::make_unique<SMDiskPerfPack>();
    p->Pcode = pcode;
    p->Oid = oid;
    p->Time = now;
    p->OS = os;
    // When the query fails the list is empty, and the pack is returned without disk entries.
    auto [disks, err] = GetDisk(limit);
    // Inside this namespace a plain DiskPerf is the reading with its texts, so the pack's type of
    // the same name has to be written with its full qualification.
    for (const auto& d : disks) {
      ::ostrel::DiskPerf e;
      e.DeviceID = SendText(textdiv::kDiskDeviceId, d.DeviceID);
      e.MountPoint = SendText(textdiv::kDiskMountPoint, d.MountPoint);
      e.FileSystem = SendText(textdiv::kDiskFileSystem, d.FileSystem);
      if (!d.MountOption.empty()) e.MountOption = SendText(textdiv::kDiskMountOption, d.MountOption);
      e.FreeSpace = static_cast<std::int64_t>(d.FreeSpace);
      e.UsedSpace = static_cast<std::int64_t>(d.UsedSpace);
      e.TotalSpace = static_cast<std::int64_t>(d.TotalSpace);
      e.FreePercent = d.FreePercent;
      e.UsedPercent = d.UsedPercent;
      e.Blksize = d.Blksize;
      e.ReadIops = d.ReadIops;
      e.WriteIops = d.WriteIops;
      e.ReadBps = d.ReadBps;
      e.WriteBps = d.WriteBps;
      e.IOPercent = d.IOPercent;
      e.QueueLength = d.QueueLength;
      e.InodeTotal = d.InodeTotal;
      e.InodeUsed = d.InodeUsed;
      e.InodeUsedPercent = d.InodeUsedPercent;
      p->Disk.push_back(e);
    }
    pack = std::move(p);
  });
  return pack;
}

}  // namespace ostrel::counter
