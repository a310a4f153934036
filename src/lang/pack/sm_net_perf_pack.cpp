/*
 * Encodes network interface records and the pack that lists them after its header and OS code.
 * Write and Read must keep the same field order.
 */
#include "lang/pack/sm_net_perf_pack.h"

#include "lang/pack/sm_record_io.h"

namespace ostrel {

void NetPerf::Write(DataOutputX& out) const {
  smpack::WriteInBlob(out, [&](auto& o) {
    // IP and HwAddr carry their own length prefixes: with a 4-byte address and 17 characters the
    // fields take 4 + 5 + 18 + 64 + 4 = 95 bytes.
    o.WriteInt(Desc).WriteBlob(IP).WriteText(HwAddr);
    o.WriteDouble(TrafficIn).WriteDouble(TrafficOut).WriteDouble(PacketIn).WriteDouble(PacketOut);
    o.WriteDouble(ErrorOut).WriteDouble(ErrorIn).WriteDouble(DroppedOut).WriteDouble(DroppedIn);
    // Count itself is not sent, so a record holding 0 reads back with 1 and compares unequal.
    o.WriteInt(1);
  });
}

void NetPerf::Read(DataInputX& in) {
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    Desc = i.ReadInt();
    IP = i.ReadBlob();
    HwAddr = i.ReadText();
    TrafficIn = i.ReadDouble();
    TrafficOut = i.ReadDouble();
    PacketIn = i.ReadDouble();
    PacketOut = i.ReadDouble();
    ErrorOut = i.ReadDouble();
    ErrorIn = i.ReadDouble();
    DroppedOut = i.ReadDouble();
    DroppedIn = i.ReadDouble();
    Count = i.ReadInt();
  });
}

void SMNetPerfPack::Write(DataOutputX& out) const {
  WriteHeader(out);
  out.WriteShort(OS);
  smpack::WriteList(out, Net);
}

void SMNetPerfPack::Read(DataInputX& in) {
  ReadHeader(in);
  OS = in.ReadShort();
  smpack::ReadList(in, in.ReadDecimal(), Net, smpack::NegativeCount::kRefuse);
}

}  // namespace ostrel
