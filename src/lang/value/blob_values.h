// BlobValue (60): bytes with a length prefix. IP4Value (61): four address
// bytes in network order, no length.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "lang/value/value.h"
#include "util/compare/compare_util.h"

namespace ostrel {

class BlobValue final : public TypedValue<BlobValue, valuetype::kBlob> {
 public:
  // The bytes are kept as they came, with no assumption that they form text.
  Bytes Val;
  BlobValue() = default;
  explicit BlobValue(Bytes v) : Val(std::move(v)) {}
  void Write(DataOutputX& out) const override { out.WriteBlob(Val); }
  void Read(DataInputX& in) override { Val = in.ReadBlob(); }
  // Copies byte for byte without escaping, so a zero byte stays inside the string and does not end
  // it.
  std::string ToString() const override { return std::string(Val.begin(), Val.end()); }
  bool EqualsSame(const BlobValue& o) const { return Val == o.Val; }
  int CompareSame(const BlobValue& o) const { return CompareSequences(Val, o.Val); }
};

class IP4Value final : public TypedValue<IP4Value, valuetype::kIp4Addr> {
 public:
  // The braces zero all four bytes, which makes a default address 0.0.0.0.
  std::array<std::uint8_t, 4> Val{};
  IP4Value() = default;
  explicit IP4Value(std::array<std::uint8_t, 4> v) : Val(v) {}
  // No length is sent, so a reader has to take exactly four bytes to stay in step with the stream.
  void Write(DataOutputX& out) const override { out.WriteBytes(Val.data(), Val.size()); }
  void Read(DataInputX& in) override;
  // Dotted decimal, "0.0.0.0".
  std::string ToString() const override;
  bool EqualsSame(const IP4Value& o) const { return Val == o.Val; }
  // Both arrays hold four bytes, so length can't decide the order; the bytes do.
  int CompareSame(const IP4Value& o) const { return CompareSequences(Val, o.Val); }
};

}  // namespace ostrel
