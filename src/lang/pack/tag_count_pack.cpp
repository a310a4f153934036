/*
 * Writes and reads a tagged record, with both sides keeping the same field order.
 */
#include "lang/pack/tag_count_pack.h"

#include "lang/pack/value_cast.h"
#include "lang/value/value_io.h"
#include "util/hash/hash.h"

namespace ostrel {

void TagCountPack::Write(DataOutputX& out) const {
  WriteHeader(out);
  out.WriteByte(0);
  out.WriteText(Category);
  // The hash precedes the tags on the wire, so they are serialised to a side buffer first, and
  // those same bytes are hashed and sent. A non-zero tagHash is reused as it stands, so finish the
  // tags before the first write.
  if (tagHash == 0 && Tags->Size() > 0) {
    DataOutputX tags;
    WriteValue(tags, Tags);
    tagHash = Hash64(tags.Buffer());
    out.WriteDecimal(tagHash);
    out.WriteBytes(tags.Buffer());
  } else {
    out.WriteDecimal(tagHash);
    WriteValue(out, Tags);
  }
  WriteValue(out, Data);
}

void TagCountPack::Read(DataInputX& in) {
  ReadHeader(in);
  in.ReadByte();  // version
  Category = in.ReadText();
  tagHash = in.ReadDecimal();
  Tags = RequireMap(ReadValue(in));
  Data = RequireMap(ReadValue(in));
}

std::string TagCountPack::ToString() const {
  return HeaderText() + "Category=" + Category + " tagHash=" + std::to_string(tagHash) +
         " Tags=" + Tags->ToString() + " Data=" + Data->ToString();
}

}  // namespace ostrel
