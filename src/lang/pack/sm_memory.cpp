/*
 * Turns the Windows and Linux memory layouts into blobs and back. Amounts travel as variable-width
 * Decimals and percentages as 4-byte floats, so a field's offset depends on the values before it.
 * A Read that skips or swaps one field would therefore misread those after it, and the caller must
 * pick the type that matches the sender's layout.
 */
#include "lang/pack/sm_memory.h"

#include "lang/pack/sm_record_io.h"

namespace ostrel {

void MemoryWindow::Write(DataOutputX& out) const {
  smpack::WriteInBlob(out, [&](auto& o) {
    // A Total of 8,589,934,592 does not fit in 32 bits and takes 6 bytes: the width byte 5, then
    // five value bytes.
    o.WriteDecimal(Total).WriteDecimal(Free).WriteDecimal(Cached).WriteDecimal(Used).WriteFloat(Pused);
    // The layouts part after Pavailable: PageFault follows here, while MemoryLinux goes on with
    // Buffers and sends PageFault after SwapTotal.
    o.WriteDecimal(Available).WriteFloat(Pavailable).WriteFloat(PageFault);
    o.WriteDecimal(SwapUsed).WriteFloat(SwapPused).WriteDecimal(SwapTotal);
    o.WriteDecimal(PoolPagedBytes).WriteDecimal(PoolNonpagedBytes);
  });
}

void MemoryWindow::Read(DataInputX& in) {
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    Total = i.ReadDecimal();
    Free = i.ReadDecimal();
    Cached = i.ReadDecimal();
    Used = i.ReadDecimal();
    Pused = i.ReadFloat();
    Available = i.ReadDecimal();
    Pavailable = i.ReadFloat();
    PageFault = i.ReadFloat();
    SwapUsed = i.ReadDecimal();
    SwapPused = i.ReadFloat();
    SwapTotal = i.ReadDecimal();
    PoolPagedBytes = i.ReadDecimal();
    PoolNonpagedBytes = i.ReadDecimal();
  });
}

void MemoryLinux::Write(DataOutputX& out) const {
  // Twelve Decimals and four floats make the fields 28 bytes long when all are zero and at most
  // 124.
  smpack::WriteInBlob(out, [&](auto& o) {
    o.WriteDecimal(Total).WriteDecimal(Free).WriteDecimal(Cached).WriteDecimal(Used).WriteFloat(Pused);
    o.WriteDecimal(Available).WriteFloat(Pavailable);
    o.WriteDecimal(Buffers).WriteDecimal(Shared).WriteDecimal(SwapUsed).WriteFloat(SwapPused);
    o.WriteDecimal(SwapTotal).WriteFloat(PageFault);
    o.WriteDecimal(Slab).WriteDecimal(SReclaimable).WriteDecimal(SUnreclaim);
  });
}

void MemoryLinux::Read(DataInputX& in) {
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    Total = i.ReadDecimal();
    Free = i.ReadDecimal();
    Cached = i.ReadDecimal();
    Used = i.ReadDecimal();
    Pused = i.ReadFloat();
    Available = i.ReadDecimal();
    Pavailable = i.ReadFloat();
    Buffers = i.ReadDecimal();
    Shared = i.ReadDecimal();
    SwapUsed = i.ReadDecimal();
    SwapPused = i.ReadFloat();
    SwapTotal = i.ReadDecimal();
    PageFault = i.ReadFloat();
    Slab = i.ReadDecimal();
    SReclaimable = i.ReadDecimal();
    SUnreclaim = i.ReadDecimal();
  });
}

}  // namespace ostrel
