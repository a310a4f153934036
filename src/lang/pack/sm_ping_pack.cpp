/*
 * Encodes the heartbeat as a single blob and reads it back in the same order.
 */
#include "lang/pack/sm_ping_pack.h"

#include "lang/pack/sm_record_io.h"

namespace ostrel {

void SMPingPack::Write(DataOutputX& out) const {
  // Buffered because WriteHeader takes a DataOutputX, which the counting pass of WriteInBlob
  // cannot supply.
  smpack::WriteBufferedBlob(out, [&](DataOutputX& o) {
    WriteHeader(o);
    o.WriteInt(IP).WriteShort(OS).WriteShort(Core);
  });
}

void SMPingPack::Read(DataInputX& in) {
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    ReadHeader(i);
    IP = i.ReadInt();
    OS = i.ReadShort();
    Core = i.ReadShort();
  });
}

}  // namespace ostrel
