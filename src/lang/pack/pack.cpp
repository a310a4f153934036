/*
 * Writes and reads the header that precedes the fields of a pack, choosing the short or long form
 * by whether Okind or Onode is set.
 */
#include "lang/pack/pack.h"

namespace ostrel {

void AbstractPack::WriteHeader(DataOutputX& out) const {
  if (Okind == 0 && Onode == 0) {
    out.WriteDecimal(Pcode).WriteInt(Oid).WriteLong(Time);
    return;
  }
  // WriteDecimal never produces a lead byte of 9, so this marker cannot be mistaken for the start
  // of a short header.
  out.WriteByte(9).WriteDecimal(Pcode).WriteInt(Oid).WriteInt(Okind).WriteInt(Onode).WriteLong(Time);
}

void AbstractPack::ReadHeader(DataInputX& in) {
  std::uint8_t first = in.ReadByte();
  if (first > 8) {
    Pcode = in.ReadDecimal();
    Oid = in.ReadInt();
    Okind = in.ReadInt();
    Onode = in.ReadInt();
  } else {
    // The lead byte is already consumed, so it is handed on instead of being read again.
    Pcode = in.ReadDecimalLen(first);
    Oid = in.ReadInt();
  }
  Time = in.ReadLong();
}

std::string AbstractPack::HeaderText() const {
  // Printed as a line of space-separated parts: "\nPcode= 1 ,Oid= 2 ... ,Time= 3\n".
  return "\nPcode= " + std::to_string(Pcode) + " ,Oid= " + std::to_string(Oid) + " ,Okind= " +
         std::to_string(Okind) + " ,ONode= " + std::to_string(Onode) + " ,Time= " + std::to_string(Time) + "\n";
}

}  // namespace ostrel
