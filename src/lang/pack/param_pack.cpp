/*
 * Stores named values in a table and serializes them after the command id and the two numbers. The
 * typed setters wrap their argument in a value object and go through Put. The getters differ in
 * how they treat a missing key or another type: some give a default, while GetMap can fault.
 */
#include "lang/pack/param_pack.h"

#include "lang/pack/value_cast.h"
#include "lang/value/null_value.h"
#include "lang/value/number_values.h"
#include "lang/value/text_value.h"

namespace ostrel {

void ParamPack::Write(DataOutputX& out) const {
  WriteHeader(out);
  out.WriteInt(Id);
  out.WriteDecimal(Request);
  out.WriteDecimal(Response);
  WriteMapBody(out, table);
}

void ParamPack::Read(DataInputX& in) {
  ReadHeader(in);
  Id = in.ReadInt();
  Request = in.ReadDecimal();
  Response = in.ReadDecimal();
  ReadMapBody(in, table);
}

std::string ParamPack::ToString() const {
  return "ParamPack\nId=" + std::to_string(Id) + "\nRequest=" + std::to_string(Request) +
         "\nResponse=" + std::to_string(Response) + "\n" + table.ToString();
}

ParamPack& ParamPack::Put(std::string_view key, ValuePtr v) {
  // The table never receives a null pointer through Put, so a null map given to PutMap is stored
  // as NULL_VALUE too.
  table.Put(key, OrNull(std::move(v)));
  return *this;
}

ParamPack& ParamPack::PutString(std::string_view key, std::string text) {
  return Put(key, std::make_shared<TextValue>(std::move(text)));
}

ParamPack& ParamPack::PutLong(std::string_view key, std::int64_t n) {
  return Put(key, std::make_shared<DecimalValue>(n));
}

ParamPack& ParamPack::PutMap(std::string_view key, std::shared_ptr<MapValue> map) {
  return Put(key, std::move(map));
}

ValuePtr ParamPack::Get(std::string_view key) const { return OrNull(table.Get(key)); }

std::string ParamPack::GetString(std::string_view key) const {
  // Looks in the table directly; a missing key and a value of another type both end as a null
  // pointer here.
  auto text = ValueAs<TextValue>(table.Get(key));
  return text ? text->Val : std::string();
}

std::int64_t ParamPack::GetLong(std::string_view key) const {
  // Only a DecimalValue counts, so a number held in another value class gives 0.
  auto number = ValueAs<DecimalValue>(table.Get(key));
  return number ? number->Val : 0;
}

std::shared_ptr<MapValue> ParamPack::GetMap(std::string_view key) const {
  ValuePtr v = table.Get(key);
  // Only an absent key returns here. A stored NULL_VALUE is a real object and goes on to
  // RequireMap.
  if (v == nullptr) return nullptr;
  return RequireMap(v);
}

std::shared_ptr<ListValue> ParamPack::GetList(std::string_view key) const {
  return ValueAs<ListValue>(table.Get(key));
}

}  // namespace ostrel
