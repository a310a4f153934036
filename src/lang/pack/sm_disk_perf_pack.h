// SMDiskPerfPack: one DiskPerf record per logical disk.
#pragma once

#include <cstdint>
#include <vector>

#include "lang/pack/pack.h"

namespace ostrel {

// One disk, in its own blob. Names travel as text hashes.
struct DiskPerf {
  std::int32_t DeviceID = 0;    // hash, div 21
  std::int32_t MountPoint = 0;  // hash, div 22
  std::int32_t FileSystem = 0;  // hash, div 23
  std::int64_t FreeSpace = 0;
  std::int64_t UsedSpace = 0;
  std::int64_t TotalSpace = 0;
  float FreePercent = 0;
  float UsedPercent = 0;
  std::int32_t Blksize = 0;
  double ReadIops = 0;
  double WriteIops = 0;
  double ReadBps = 0;
  double WriteBps = 0;
  float IOPercent = 0;
  std::int32_t Count = 0;  // always written as 1
  float QueueLength = 0;
  std::int64_t InodeTotal = 0;
  std::int64_t InodeUsed = 0;
  float InodeUsedPercent = 0;
  std::int32_t MountOption = 0;  // hash, div 33; 0 without mount options

  void Write(DataOutputX& out) const;
  void Read(DataInputX& in);
  bool operator==(const DiskPerf&) const = default;
};

struct SMDiskPerfPack final : public Pack {
  std::int16_t OS = 0;
  std::vector<DiskPerf> Disk;

  std::int16_t GetPackType() const override { return packtype::kDiskPerf; }
  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
