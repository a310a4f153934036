/*
 * Serializes the header, a version byte and one map value, in the same order both ways.
 */
#include "lang/pack/attr_pack.h"

#include "lang/pack/value_cast.h"
#include "lang/value/value_io.h"

namespace ostrel {

void AttrPack::Write(DataOutputX& out) const {
  WriteHeader(out);
  out.WriteByte(1);
  WriteValue(out, Attr);
}

void AttrPack::Read(DataInputX& in) {
  ReadHeader(in);
  in.ReadByte();  // version
  Attr = RequireMap(ReadValue(in));
}

}  // namespace ostrel
