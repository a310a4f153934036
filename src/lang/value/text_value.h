// TextValue (50): a text written as a blob of its bytes.
#pragma once

#include <string>
#include <utility>

#include "lang/value/value.h"
#include "util/compare/compare_util.h"

namespace ostrel {

// Carries a string through the value interface. Write and Read move the body only, since
// WriteValue and ReadValue handle the type code, and TypedValue calls EqualsSame and CompareSame
// only once the other value is known to be a TextValue.
class TextValue final : public TypedValue<TextValue, valuetype::kText> {
 public:
  std::string Val;
  TextValue() = default;
  explicit TextValue(std::string v) : Val(std::move(v)) {}
  void Write(DataOutputX& out) const override { out.WriteText(Val); }
  void Read(DataInputX& in) override { Val = in.ReadText(); }
  std::string ToString() const override { return Val; }
  bool EqualsSame(const TextValue& o) const { return Val == o.Val; }
  int CompareSame(const TextValue& o) const { return CompareTexts(Val, o.Val); }
};

}  // namespace ostrel
