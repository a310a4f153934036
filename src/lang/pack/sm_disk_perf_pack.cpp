/*
 * Encodes disk records and the pack that lists them. The pack body is the header, the OS code, a
 * Decimal count and one blob per disk; Read takes the same steps in the same order, since nothing
 * on the wire names a field.
 */
#include "lang/pack/sm_disk_perf_pack.h"

#include "lang/pack/sm_record_io.h"

namespace ostrel {

void DiskPerf::Write(DataOutputX& out) const {
  smpack::WriteInBlob(out, [&](auto& o) {
    o.WriteInt(DeviceID).WriteInt(MountPoint).WriteInt(FileSystem);
    // Decimals vary in width, so the blob length depends on the values: 0 takes 1 byte and 500
    // takes 3.
    o.WriteDecimal(FreeSpace).WriteDecimal(UsedSpace).WriteDecimal(TotalSpace);
    o.WriteFloat(FreePercent).WriteFloat(UsedPercent).WriteInt(Blksize);
    o.WriteDouble(ReadIops).WriteDouble(WriteIops).WriteDouble(ReadBps).WriteDouble(WriteBps);
    o.WriteFloat(IOPercent).WriteInt(1).WriteFloat(QueueLength);
    o.WriteDecimal(InodeTotal).WriteDecimal(InodeUsed).WriteFloat(InodeUsedPercent).WriteInt(MountOption);
  });
}

void DiskPerf::Read(DataInputX& in) {
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    DeviceID = i.ReadInt();
    MountPoint = i.ReadInt();
    FileSystem = i.ReadInt();
    FreeSpace = i.ReadDecimal();
    UsedSpace = i.ReadDecimal();
    TotalSpace = i.ReadDecimal();
    FreePercent = i.ReadFloat();
    UsedPercent = i.ReadFloat();
    Blksize = i.ReadInt();
    ReadIops = i.ReadDouble();
    WriteIops = i.ReadDouble();
    ReadBps = i.ReadDouble();
    WriteBps = i.ReadDouble();
    IOPercent = i.ReadFloat();
    Count = i.ReadInt();
    QueueLength = i.ReadFloat();
    InodeTotal = i.ReadDecimal();
    InodeUsed = i.ReadDecimal();
    InodeUsedPercent = i.ReadFloat();
    MountOption = i.ReadInt();
  });
}

void SMDiskPerfPack::Write(DataOutputX& out) const {
  WriteHeader(out);
  out.WriteShort(OS);
  smpack::WriteList(out, Disk);
}

void SMDiskPerfPack::Read(DataInputX& in) {
  ReadHeader(in);
  OS = in.ReadShort();
  // The count is consumed before ReadList runs, which leaves the input at the first record. A
  // count of -1 or 65,537 throws after Disk has been cleared.
  smpack::ReadList(in, in.ReadDecimal(), Disk, smpack::NegativeCount::kRefuse);
}

}  // namespace ostrel
