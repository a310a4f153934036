// MapValue (80): text keys to values in insertion order; on the wire a
// decimal count, then each key as text and each value as type code and body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lang/value/list_value.h"
#include "lang/value/value.h"
#include "util/hmap/string_key_linked_map.h"

namespace ostrel {

class MapValue final : public TypedValue<MapValue, valuetype::kMap> {
 public:
  // A read takes the entries only when the count is below this.
  static constexpr std::int64_t kMaxReadCount = 1024;

  MapValue() = default;

  // Stores v under key (a new key goes to the end, an existing one keeps its
  // place); an absent value is stored as NULL_VALUE.
  void Put(std::string_view key, ValuePtr v);
  void PutString(std::string_view key, std::string text);
  void PutLong(std::string_view key, std::int64_t n);
  // An empty ListValue stored under key, for the caller to append to.
  std::shared_ptr<ListValue> NewList(std::string_view key);
  // The stored value, or null.
  ValuePtr Get(std::string_view key) const { return table.Get(key); }
  // The text of a TextValue; otherwise (absent or another type) "".
  std::string GetString(std::string_view key) const;
  // The stored ListValue, or null when absent or of another type.
  std::shared_ptr<ListValue> GetList(std::string_view key) const;
  bool ContainsKey(std::string_view key) const { return table.ContainsKey(key); }
  int Size() const { return table.Size(); }

  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
  // "{a=x, b=5}".
  std::string ToString() const override { return table.ToString(); }
  bool EqualsSame(const MapValue& o) const;
  int CompareSame(const MapValue& o) const;

  StringKeyLinkedMap<ValuePtr> table;
};

// The body of a map (count, then key and typed value per entry), shared with ParamPack.
void WriteMapBody(DataOutputX& out, const StringKeyLinkedMap<ValuePtr>& table);
// Reads the entries into table when the count is 0 to 1,023; reads nothing more otherwise.
void ReadMapBody(DataInputX& in, StringKeyLinkedMap<ValuePtr>& table);

}  // namespace ostrel
