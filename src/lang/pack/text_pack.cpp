#include "lang/pack/text_pack.h"

#include <string>

#include "util/fault.h"

namespace ostrel {

void TextPack::Write(DataOutputX& out) const {
  WriteHeader(out);
  out.WriteDecimal(static_cast<std::int64_t>(records.size()));
  for (const TextRec& r : records) {
    out.WriteByte(r.Div);
    out.WriteInt(r.Hash);
    out.WriteText(r.Text);
  }
}

void TextPack::Read(DataInputX& in) {
  ReadHeader(in);
  std::int64_t count = in.ReadDecimal();
  // Every record takes at least one byte, so a count above the bytes left can
  // only be damage; refusing it keeps a forged count from spinning for ever.
  if (count < 0 || count > static_cast<std::int64_t>(in.Available())) {
    throw Fault("ILLEGAL MEMORY SIZE REQUEST " + std::to_string(count));
  }
  records.clear();
  records.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    TextRec r;
    r.Div = in.ReadByte();
    r.Hash = in.ReadInt();
    r.Text = in.ReadText();
    records.push_back(std::move(r));
  }
}

}  // namespace ostrel
