/*
 * Serializes the two extension packs, which share a type code but not a layout. ExtensionPack
 * writes its header table as a count with text and int pairs, while SMExtension writes its header
 * as a map value like its other two. In both, Read must take the fields in exactly the order Write
 * puts them.
 */
#include "lang/pack/extension_pack.h"

#include <string>

#include "lang/pack/value_cast.h"
#include "lang/value/value_io.h"
#include "util/fault.h"

namespace ostrel {

void ExtensionPack::Write(DataOutputX& out) const {
  WriteHeader(out);
  out.WriteByte(1);
  out.WriteBool(IsProjectWide);
  out.WriteDecimal(Header.Size());
  for (const auto& e : Header) {
    out.WriteText(e.key);
    out.WriteInt(e.value);
  }
  WriteValue(out, Value);
  WriteValue(out, Meta);
}

void ExtensionPack::Read(DataInputX& in) {
  ReadHeader(in);
  in.ReadByte();  // version
  IsProjectWide = in.ReadBool();
  std::int64_t count = in.ReadDecimal();
  // Each entry takes at least five bytes; a larger count can only be damage.
  if (count < 0 || count > static_cast<std::int64_t>(in.Available())) {
    throw Fault("ILLEGAL MEMORY SIZE REQUEST " + std::to_string(count));
  }
  for (std::int64_t i = 0; i < count; ++i) {
    // The key is read in its own statement because C++ leaves the evaluation order of call
    // arguments open, and the text must come before the number.
    std::string key = in.ReadText();
    Header.Put(key, in.ReadInt());
  }
  Value = RequireIntMap(ReadValue(in));
  Meta = RequireMap(ReadValue(in));
}

std::unique_ptr<ExtensionPack> NewExtensionPack() { return std::make_unique<ExtensionPack>(); }

void SMExtension::Write(DataOutputX& out) const {
  WriteHeader(out);
  out.WriteByte(ver);
  out.WriteBool(isProjectwide);
  // The wire order is header, values, meta, which is not the order of the member declarations.
  WriteValue(out, header);
  WriteValue(out, values);
  WriteValue(out, meta);
}

void SMExtension::Read(DataInputX& in) {
  ReadHeader(in);
  ver = in.ReadByte();
  isProjectwide = in.ReadBool();
  header = RequireIntMap(ReadValue(in));
  values = RequireIntMap(ReadValue(in));
  meta = RequireIntMap(ReadValue(in));
}

}  // namespace ostrel
