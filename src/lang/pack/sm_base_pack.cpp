/*
 * Serializes one host record inside a single blob: header, address and OS code, then CPU and
 * memory blocks, then the times. The OS code decides which block classes are used, so it has to be
 * read before them. Write takes the blocks through their base types, while Read must create the
 * matching variant.
 */
#include "lang/pack/sm_base_pack.h"

#include <algorithm>

#include "lang/pack/sm_record_io.h"

namespace ostrel {

namespace oscode {
// Several codes share the Linux layout. An unlisted code means that the record carries no blocks
// at all.
Layout LayoutOf(std::int16_t os) {
  switch (os) {
    case 2:
      return Layout::kWindows;
    case 1:
    case 3:
    case 4:
    case 5:
      return Layout::kLinux;
    default:
      return Layout::kNone;
  }
}
}  // namespace oscode

namespace {

// A null block is written as an empty blob, one zero byte, so that the blocks after it keep their
// position.
template <class Block>
void WriteBlock(DataOutputX& out, const Block* block) {
  if (block) {
    block->Write(out);
  } else {
    out.WriteBlob(nullptr, 0);
  }
}

// Creates a block even where the writer had none, so a null block comes back as an object.
template <class Variant, class Base>
std::unique_ptr<Base> ReadBlock(DataInputX& in) {
  auto block = std::make_unique<Variant>();
  block->Read(in);
  return block;
}

template <class CpuVariant, class MemoryVariant>
void ReadBlocks(DataInputX& in, SMBasePack& pack) {
  pack.Cpu = ReadBlock<CpuVariant, Cpu>(in);
  std::uint8_t cores = in.ReadByte();
  pack.CpuCore.reserve(cores);
  for (int i = 0; i < cores; ++i) pack.CpuCore.push_back(ReadBlock<CpuVariant, Cpu>(in));
  pack.Memory = ReadBlock<MemoryVariant, Memory>(in);
}

}  // namespace

void SMBasePack::Write(DataOutputX& out) const {
  smpack::WriteBufferedBlob(out, [&](DataOutputX& o) {
    WriteHeader(o);
    o.WriteInt(IP).WriteShort(OS);
    if (oscode::LayoutOf(OS) != oscode::Layout::kNone) {
      WriteBlock(o, Cpu.get());
      // The count byte and the loop use the same limit, so the number written matches the blocks
      // that follow.
      std::size_t cores = std::min(CpuCore.size(), kMaxCores);
      o.WriteByte(static_cast<std::uint8_t>(cores));
      for (std::size_t i = 0; i < cores; ++i) WriteBlock(o, CpuCore[i].get());
      WriteBlock(o, Memory.get());
    }
    o.WriteDecimal(UpTime).WriteLong(EpochTime);
  });
}

void SMBasePack::Read(DataInputX& in) {
  // Cleared first because ReadBlocks appends to CpuCore, and a record without a layout sets none
  // of the three; old blocks would otherwise remain.
  Cpu.reset();
  CpuCore.clear();
  Memory.reset();
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    ReadHeader(i);
    IP = i.ReadInt();
    OS = i.ReadShort();
    switch (oscode::LayoutOf(OS)) {
      case oscode::Layout::kWindows:
        ReadBlocks<CpuWindow, MemoryWindow>(i, *this);
        break;
      case oscode::Layout::kLinux:
        ReadBlocks<CpuLinux, MemoryLinux>(i, *this);
        break;
      case oscode::Layout::kNone:
        break;
    }
    UpTime = i.ReadDecimal();
    EpochTime = i.ReadLong();
  });
}

}  // namespace ostrel
