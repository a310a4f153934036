// IntMapValue (81): 32-bit keys to values in insertion order; on the wire a
// decimal count, then each key as a 4-byte int and each value as type code and body.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lang/value/value.h"
#include "util/hmap/int_key_linked_map.h"

namespace ostrel {

class IntMapValue final : public TypedValue<IntMapValue, valuetype::kIntMap> {
 public:
  static constexpr std::int64_t kMaxReadCount = 1024;

  // Over a default integer-keyed map (101 buckets, load factor 0.75).
  IntMapValue() = default;

  // An absent value is stored as NULL_VALUE.
  void Put(std::int32_t key, ValuePtr v);
  // The stored value, or null.
  ValuePtr GetRaw(std::int32_t key) const { return table.Get(key); }
  int Size() const { return table.Size(); }
  IntKeyLinkedMap<ValuePtr>::IntKeyLinkedEnumer Keys() const { return table.Keys(); }
  // The byte 81, then the body.
  void WriteValue(DataOutputX& out) const;

  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
  // "{1=x, 2=y}".
  std::string ToString() const override { return table.ToString(); }
  bool EqualsSame(const IntMapValue& o) const;
  int CompareSame(const IntMapValue& o) const;

  IntKeyLinkedMap<ValuePtr> table;
};

inline std::shared_ptr<IntMapValue> NewIntMapValue() { return std::make_shared<IntMapValue>(); }

}  // namespace ostrel
