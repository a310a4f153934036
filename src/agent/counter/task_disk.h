// TaskDisk: every local and network logical disk with space, fill ratios and I/O rates,
// in one SMDiskPerfPack; names travel as text hashes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/counter/task.h"
#include "platform/wmi_classes.h"
#include "util/result.h"

namespace ostrel::counter {

// The reading of one disk (the pack carries hashes in place of the texts).
struct DiskPerf {
  std::string DeviceID;
  std::string MajorMinor;  // not filled
  std::string MountPoint;
  std::string FileSystem;
  std::uint64_t FreeSpace = 0, UsedSpace = 0;
  float FreePercent = 0, UsedPercent = 0;
  std::uint64_t TotalSpace = 0;
  std::int32_t Blksize = 0;
  double ReadIops = 0, WriteIops = 0, ReadBps = 0, WriteBps = 0;
  float IOPercent = 0;
  float QueueLength = 0;
  std::int64_t InodeTotal = 0, InodeUsed = 0;  // not filled
  float InodeUsedPercent = 0;                  // not filled
  std::string MountOption;                     // not filled
};

// The space fields of one management row (no counters).
DiskPerf DiskSpaceOf(const platform::Win32_LogicalDisk& row);
// The first `limit` rows (none for a limit of 0 or below).
void LimitDisks(std::vector<platform::Win32_LogicalDisk>& rows, int limit);
// The disks with their counters, and the query's error.
std::pair<std::vector<DiskPerf>, Error> GetDisk(int limit);

class TaskDisk final : public Task {
 public:
  // `disk.mount.max`, read on every call; by default from the current configuration.
  using LimitSource = std::function<int()>;
  explicit TaskDisk(LimitSource limit = {});

  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

 protected:
  int defaultInterval() const override { return 5; }

 private:
  LimitSource limit_;
};

}  // namespace ostrel::counter
