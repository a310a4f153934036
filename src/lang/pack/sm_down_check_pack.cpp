/*
 * Packs down-check results into a byte array that the pack carries as one blob. SetRecords must
 * run before Write, which sends Records as it stands; after Read the list stays encoded until
 * GetRecords is called.
 */
#include "lang/pack/sm_down_check_pack.h"

#include <algorithm>

namespace ostrel {

void WriteRec(DataOutputX& out, const DownCheckRec& record) {
  out.WriteText(record.Name).WriteText(record.Host).WriteInt(record.Port).WriteBool(record.Ok);
}

DownCheckRec ReadRec(DataInputX& in) {
  DownCheckRec r;
  r.Name = in.ReadText();
  r.Host = in.ReadText();
  r.Port = in.ReadInt();
  r.Ok = in.ReadBool();
  return r;
}

void SMDownCheckPack::SetRecords(const std::vector<DownCheckRec>& records) {
  std::size_t n = std::min(records.size(), kMaxRecords);
  DataOutputX out(64);
  // The cap keeps this count positive: 40,000 would read back as the signed number -25,536 and
  // yield no records.
  out.WriteShort(static_cast<std::int32_t>(n));
  for (std::size_t i = 0; i < n; ++i) WriteRec(out, records[i]);
  Records = std::move(out).ToByteArray();
  RecordCount = static_cast<std::int64_t>(n);
}

std::vector<DownCheckRec> SMDownCheckPack::GetRecords() const {
  DataInputX in(Records);
  std::int16_t count = in.ReadShort();
  std::vector<DownCheckRec> out;
  for (int i = 0; i < count && in.Available() > 0; ++i) out.push_back(ReadRec(in));
  return out;
}

void SMDownCheckPack::Write(DataOutputX& out) const {
  WriteHeader(out);
  out.WriteByte(ver).WriteBlob(Records).WriteDecimal(RecordCount);
}

void SMDownCheckPack::Read(DataInputX& in) {
  ReadHeader(in);
  ver = in.ReadByte();
  Records = in.ReadBlob();
  // Taken from the wire unchecked against Records; GetRecords relies on the count inside the bytes
  // instead.
  RecordCount = in.ReadDecimal();
}

}  // namespace ostrel
