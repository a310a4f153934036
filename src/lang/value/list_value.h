// ListValue (70): an ordered list of values; on the wire a decimal count, then
// each element as type code and body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lang/value/value.h"

namespace ostrel {

class ListValue final : public TypedValue<ListValue, valuetype::kList> {
 public:
  // A read takes at most this many elements; a larger count reads none.
  static constexpr std::int64_t kMaxReadCount = 1024;

  ListValue() = default;

  // Appends at the end; an absent value is stored as NULL_VALUE.
  ListValue& Add(ValuePtr v);
  ListValue& AddString(std::string text);
  ListValue& AddLong(std::int64_t n);
  int Size() const { return static_cast<int>(table_.size()); }
  // The element, or null when the index is outside the list.
  ValuePtr Get(int index) const;
  // The element's text when it is a TextValue; otherwise (or outside the list) "".
  std::string GetString(int index) const;
  const std::vector<ValuePtr>& Values() const { return table_; }

  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
  // "[a,b]"; an empty list prints as the empty text.
  std::string ToString() const override;
  bool EqualsSame(const ListValue& o) const;
  int CompareSame(const ListValue& o) const;

 private:
  std::vector<ValuePtr> table_;
};

}  // namespace ostrel
