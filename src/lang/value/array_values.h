// The array values: IntArray (71), FloatArray (72), TextArray (73),
// LongArray (74). Each is a 16-bit count, then the elements (a negative count
// is a fault); text forms join the elements with ",".
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "lang/value/value.h"
#include "util/compare/compare_util.h"

namespace ostrel {

// Holds the vector and the comparisons shared by the array types. Derived is the concrete class
// itself, so both comparison methods take that class and read its Val directly; the subclasses add
// the wire calls and the text form.
template <typename Derived, std::uint8_t Code, typename T>
class ArrayValue : public TypedValue<Derived, Code> {
 public:
  std::vector<T> Val;
  ArrayValue() = default;
  explicit ArrayValue(std::vector<T> v) : Val(std::move(v)) {}
  // Equal means the same length and equal elements in the same order. A NaN in a float array makes
  // it unequal even to its own copy.
  bool EqualsSame(const Derived& o) const { return Val == o.Val; }
  int CompareSame(const Derived& o) const {
    // Chosen at compile time: string elements are ordered by CompareTexts, numbers by the default
    // of CompareSequences.
    if constexpr (std::is_same_v<T, std::string>) {
      return CompareSequences(Val, o.Val,
                              [](const std::string& a, const std::string& b) { return CompareTexts(a, b); });
    } else {
      return CompareSequences(Val, o.Val);
    }
  }
};

class IntArray final : public ArrayValue<IntArray, valuetype::kIntArray, std::int32_t> {
 public:
  using ArrayValue::ArrayValue;
  void Write(DataOutputX& out) const override { out.WriteIntArray(Val); }
  // The array read replaces Val as a whole; earlier elements do not survive.
  void Read(DataInputX& in) override { Val = in.ReadIntArray(); }
  std::string ToString() const override;
};

class FloatArray final : public ArrayValue<FloatArray, valuetype::kFloatArray, float> {
 public:
  using ArrayValue::ArrayValue;
  void Write(DataOutputX& out) const override { out.WriteFloatArray(Val); }
  void Read(DataInputX& in) override { Val = in.ReadFloatArray(); }
  std::string ToString() const override;
};

// The one array type whose element is std::string, so CompareSame takes its CompareTexts branch
// here.
class TextArray final : public ArrayValue<TextArray, valuetype::kTextArray, std::string> {
 public:
  using ArrayValue::ArrayValue;
  void Write(DataOutputX& out) const override { out.WriteTextArray(Val); }
  void Read(DataInputX& in) override { Val = in.ReadTextArray(); }
  std::string ToString() const override;
};

class LongArray final : public ArrayValue<LongArray, valuetype::kLongArray, std::int64_t> {
 public:
  using ArrayValue::ArrayValue;
  void Write(DataOutputX& out) const override { out.WriteLongArray(Val); }
  void Read(DataInputX& in) override { Val = in.ReadLongArray(); }
  std::string ToString() const override;
};

}  // namespace ostrel
