// DataInputX: the reader of the wire encoding. Reading past the end is not an
// error: missing bytes read as zeros and empty values.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "io/bytes.h"

namespace ostrel {

class DataInputX {
 public:
  explicit DataInputX(const Bytes& bytes) : data_(bytes.data()), size_(bytes.size()) {}
  DataInputX(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  // The reader only borrows the bytes; a temporary would dangle.
  explicit DataInputX(Bytes&&) = delete;

  std::uint8_t ReadByte() { return static_cast<std::uint8_t>(ReadBE(1)); }
  bool ReadBool() { return ReadByte() == 1; }
  std::int16_t ReadShort() { return static_cast<std::int16_t>(ReadBE(2)); }
  std::uint16_t ReadUnsignedShort() { return static_cast<std::uint16_t>(ReadBE(2)); }
  std::int32_t ReadInt3() { return static_cast<std::int32_t>(SignExtend(ReadBE(3), 24)); }
  std::int32_t ReadInt() { return static_cast<std::int32_t>(ReadBE(4)); }
  std::int32_t ReadIntLittle() { return static_cast<std::int32_t>(ReadUintLittle()); }
  std::uint32_t ReadUintLittle();
  std::int64_t ReadLong5() { return SignExtend(ReadBE(5), 40); }
  std::int64_t ReadLong() { return static_cast<std::int64_t>(ReadBE(8)); }
  float ReadFloat() { return std::bit_cast<float>(static_cast<std::uint32_t>(ReadBE(4))); }
  double ReadDouble() { return std::bit_cast<double>(ReadBE(8)); }

  std::int64_t ReadDecimal() { return ReadDecimalLen(ReadByte()); }
  std::int64_t ReadDecimalLen(std::uint8_t lead);

  // n bytes, missing ones zero; empty when nothing at all was left.
  Bytes ReadBytes(std::int64_t n);
  Bytes ReadBlob();
  // The next blob as a reader over this reader's own bytes, without a copy.
  // It reads what a reader over ReadBlob() would (missing bytes as zeros).
  DataInputX ReadBlobView();
  std::string ReadText();

  std::vector<std::int32_t> ReadIntArray();
  std::vector<std::int64_t> ReadLongArray();
  std::vector<float> ReadFloatArray();
  std::vector<std::string> ReadTextArray();

  // Bytes requested so far (whether or not they were there).
  std::int64_t Offset() const { return offset_; }
  std::size_t Available() const { return pos_ < size_ ? size_ - pos_ : 0; }

 private:
  std::uint64_t ReadBE(int width) {
    offset_ += width;
    std::uint64_t v = 0;
    if (size_ - pos_ >= static_cast<std::size_t>(width)) {
      for (int i = 0; i < width; ++i) v = (v << 8) | data_[pos_++];
      return v;
    }
    // Short read: what is left forms the high bytes, the rest are zeros.
    for (int i = 0; i < width; ++i) v = (v << 8) | (pos_ < size_ ? data_[pos_++] : 0);
    return v;
  }
  static std::int64_t SignExtend(std::uint64_t v, int bits) {
    std::uint64_t sign = 1ULL << (bits - 1);
    return static_cast<std::int64_t>((v ^ sign) - sign);
  }
  std::int16_t ReadCount();

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::int64_t offset_ = 0;
};

}  // namespace ostrel
