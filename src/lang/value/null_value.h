// NullValue (code 0): no body; equals any value of code 0.
#pragma once

#include "lang/value/value.h"

namespace ostrel {

class NullValue final : public TypedValue<NullValue, valuetype::kNull> {
 public:
  void Write(DataOutputX&) const override {}
  void Read(DataInputX&) override {}
  std::string ToString() const override { return {}; }
  bool EqualsSame(const NullValue&) const { return true; }
  int CompareSame(const NullValue&) const { return 0; }
};

// The one shared NullValue (it has no state, so sharing it is safe).
inline const ValuePtr NULL_VALUE = std::make_shared<NullValue>();

// v itself, or NULL_VALUE in place of an absent value.
inline ValuePtr OrNull(ValuePtr v) { return v ? std::move(v) : NULL_VALUE; }

}  // namespace ostrel
