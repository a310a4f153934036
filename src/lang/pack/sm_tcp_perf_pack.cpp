/*
 * Serialises port records behind the common pack header, wrapping every record in a blob of its
 * own; each reader takes the fields in the same order as its writer.
 */
#include "lang/pack/sm_tcp_perf_pack.h"

#include "lang/pack/sm_record_io.h"

namespace ostrel {

void TCPPortPerf::Write(DataOutputX& out) const {
  smpack::WriteInBlob(out, [&](auto& o) { o.WriteInt(Port).WriteBool(IsAlive); });
}

void TCPPortPerf::Read(DataInputX& in) {
  smpack::ReadInBlob(in, [&](DataInputX& i) {
    Port = i.ReadInt();
    IsAlive = i.ReadBool();
  });
}

void SMTCPPerfPack::Write(DataOutputX& out) const {
  WriteHeader(out);
  smpack::WriteList(out, Ports);
}

void SMTCPPerfPack::Read(DataInputX& in) {
  ReadHeader(in);
  smpack::ReadList(in, in.ReadDecimal(), Ports, smpack::NegativeCount::kEmpty);
}

}  // namespace ostrel
