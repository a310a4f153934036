// The scalar number values: BoolValue (10), DecimalValue (20), IntValue (21),
// LongValue (22), FloatValue (30), DoubleValue (40), TextHashValue (51).
#pragma once

#include <cstdint>
#include <string>

#include "lang/value/value.h"
#include "util/compare/compare_util.h"

namespace ostrel {

// Fixed notation with six decimals ("1.500000").
std::string FormatFixed6(double v);

// Holds one scalar with its comparisons, while each subclass picks the wire call and text form.
// Classes over the same C++ type, such as DecimalValue and LongValue, remain distinct types with
// their own codes.
template <typename Derived, std::uint8_t Code, typename T>
class NumberValue : public TypedValue<Derived, Code> {
 public:
  // The braces give a default value of zero, or false for bool.
  T Val{};
  NumberValue() = default;
  explicit NumberValue(T v) : Val(v) {}
  // This is the plain == of T, so for floating types NaN is unequal to itself and 0.0 equals -0.0.
  bool EqualsSame(const Derived& o) const { return Val == o.Val; }
  int CompareSame(const Derived& o) const { return CompareNumbers(Val, o.Val); }
};

class BoolValue final : public NumberValue<BoolValue, valuetype::kBool, bool> {
 public:
  using NumberValue::NumberValue;
  void Write(DataOutputX& out) const override { out.WriteBool(Val); }
  void Read(DataInputX& in) override { Val = in.ReadBool(); }
  std::string ToString() const override { return Val ? "true" : "false"; }
};

// A 64-bit integer written in the variable-length decimal form.
class DecimalValue final : public NumberValue<DecimalValue, valuetype::kDecimal, std::int64_t> {
 public:
  using NumberValue::NumberValue;
  // The encoded length varies with the number, so these bytes must be read back with ReadDecimal
  // and not ReadLong.
  void Write(DataOutputX& out) const override { out.WriteDecimal(Val); }
  void Read(DataInputX& in) override { Val = in.ReadDecimal(); }
  std::string ToString() const override { return std::to_string(Val); }
};

class IntValue final : public NumberValue<IntValue, valuetype::kInt, std::int32_t> {
 public:
  using NumberValue::NumberValue;
  void Write(DataOutputX& out) const override { out.WriteInt(Val); }
  void Read(DataInputX& in) override { Val = in.ReadInt(); }
  std::string ToString() const override { return std::to_string(Val); }
};

// Carries the same C++ type as DecimalValue but goes through WriteLong, so the type code must tell
// a reader which form follows.
class LongValue final : public NumberValue<LongValue, valuetype::kLong, std::int64_t> {
 public:
  using NumberValue::NumberValue;
  void Write(DataOutputX& out) const override { out.WriteLong(Val); }
  void Read(DataInputX& in) override { Val = in.ReadLong(); }
  std::string ToString() const override { return std::to_string(Val); }
};

class FloatValue final : public NumberValue<FloatValue, valuetype::kFloat, float> {
 public:
  using NumberValue::NumberValue;
  void Write(DataOutputX& out) const override { out.WriteFloat(Val); }
  void Read(DataInputX& in) override { Val = in.ReadFloat(); }
  // The float widens to double before formatting; 0.1f prints as "0.100000", because its rounding
  // error lies beyond six decimals.
  std::string ToString() const override { return FormatFixed6(Val); }
};

class DoubleValue final : public NumberValue<DoubleValue, valuetype::kDouble, double> {
 public:
  using NumberValue::NumberValue;
  void Write(DataOutputX& out) const override { out.WriteDouble(Val); }
  void Read(DataInputX& in) override { Val = in.ReadDouble(); }
  // The text can lose digits that the wire form keeps: 0.1234567 prints as "0.123457". Compare
  // values through Val, not through their text.
  std::string ToString() const override { return FormatFixed6(Val); }
};

// The HashStr of a text whose full text travels in a text record.
class TextHashValue final : public NumberValue<TextHashValue, valuetype::kTextHash, std::int32_t> {
 public:
  using NumberValue::NumberValue;
  // The body has the same form as an IntValue's, so the type code alone tells the two apart.
  void Write(DataOutputX& out) const override { out.WriteInt(Val); }
  void Read(DataInputX& in) override { Val = in.ReadInt(); }
  // Prints the signed hash number, possibly with a minus sign, since the text itself is not held
  // here.
  std::string ToString() const override { return std::to_string(Val); }
};

}  // namespace ostrel
