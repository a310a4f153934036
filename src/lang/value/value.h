// Value: a self-describing piece of data with a one-byte type code. Nested
// values travel as type code plus body, so any tree can be rebuilt without a
// schema. Values are held by ValuePtr (shared ownership); a stored value is
// never null (containers store NULL_VALUE in its place).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/data_input.h"
#include "io/data_output.h"

namespace ostrel {

// Type codes on the wire.
namespace valuetype {
inline constexpr std::uint8_t kNull = 0;
inline constexpr std::uint8_t kBool = 10;
inline constexpr std::uint8_t kDecimal = 20;
inline constexpr std::uint8_t kInt = 21;   // written, never read back
inline constexpr std::uint8_t kLong = 22;  // written, never read back
inline constexpr std::uint8_t kFloat = 30;
inline constexpr std::uint8_t kDouble = 40;
inline constexpr std::uint8_t kText = 50;
inline constexpr std::uint8_t kTextHash = 51;
inline constexpr std::uint8_t kBlob = 60;
inline constexpr std::uint8_t kIp4Addr = 61;
inline constexpr std::uint8_t kList = 70;
inline constexpr std::uint8_t kIntArray = 71;
inline constexpr std::uint8_t kFloatArray = 72;
inline constexpr std::uint8_t kTextArray = 73;
inline constexpr std::uint8_t kLongArray = 74;
inline constexpr std::uint8_t kMap = 80;
inline constexpr std::uint8_t kIntMap = 81;
}  // namespace valuetype

class Value;
using ValuePtr = std::shared_ptr<Value>;

class Value {
 public:
  virtual ~Value() = default;
  virtual std::uint8_t GetValueType() const = 0;
  // The body, without the type code.
  virtual void Write(DataOutputX& out) const = 0;
  virtual void Read(DataInputX& in) = 0;
  virtual std::string ToString() const = 0;
  // False for an absent value or another type code.
  virtual bool Equals(const Value* other) const = 0;
  // 0 for equal values; another type: own code minus the other's, as an unsigned byte.
  virtual int CompareTo(const Value* other) const = 0;

  bool Equals(const ValuePtr& other) const { return Equals(other.get()); }
  int CompareTo(const ValuePtr& other) const { return CompareTo(other.get()); }

 protected:
  int CompareTypes(const Value* other) const {
    std::uint8_t theirs = other ? other->GetValueType() : valuetype::kNull;
    return static_cast<std::uint8_t>(GetValueType() - theirs);
  }
};

// The common part of every concrete value type: its code, and Equals and
// CompareTo reduced to the same-type cases, which the type supplies as
// EqualsSame(const Derived&) and CompareSame(const Derived&).
template <typename Derived, std::uint8_t Code>
class TypedValue : public Value {
 public:
  static constexpr std::uint8_t kCode = Code;
  std::uint8_t GetValueType() const final { return Code; }
  using Value::CompareTo;
  using Value::Equals;
  bool Equals(const Value* other) const final {
    const Derived* o = SameType(other);
    return o != nullptr && Self().EqualsSame(*o);
  }
  int CompareTo(const Value* other) const final {
    const Derived* o = SameType(other);
    return o != nullptr ? Self().CompareSame(*o) : CompareTypes(other);
  }

 private:
  // Every value type is final, so this is one type comparison.
  static const Derived* SameType(const Value* other) { return dynamic_cast<const Derived*>(other); }
  const Derived& Self() const { return static_cast<const Derived&>(*this); }
};

// A value of a type code, taken from a ValuePtr; null when absent or of another type.
template <typename T>
std::shared_ptr<T> ValueAs(const ValuePtr& v) {
  if (v == nullptr || v->GetValueType() != T::kCode) return nullptr;
  return std::static_pointer_cast<T>(v);
}

}  // namespace ostrel
