// DataOutputX: the big-endian writer of the wire encoding.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "io/bytes.h"

namespace ostrel {

class DataOutputX {
 public:
  DataOutputX() = default;
  explicit DataOutputX(std::size_t reserve) { buffer_.reserve(reserve); }

  DataOutputX& WriteByte(std::uint8_t b) {
    buffer_.push_back(b);
    return *this;
  }
  DataOutputX& WriteBool(bool v) { return WriteByte(v ? 1 : 0); }
  DataOutputX& WriteShort(std::int32_t v) { return WriteBE(static_cast<std::uint64_t>(v), 2); }
  DataOutputX& WriteInt(std::int32_t v) { return WriteBE(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), 4); }
  DataOutputX& WriteLong(std::int64_t v) { return WriteBE(static_cast<std::uint64_t>(v), 8); }
  DataOutputX& WriteFloat(float v) { return WriteBE(std::bit_cast<std::uint32_t>(v), 4); }
  DataOutputX& WriteDouble(double v) { return WriteBE(std::bit_cast<std::uint64_t>(v), 8); }

  // Lead byte = number of value bytes (0,1,2,3,4,5 or 8), then the low bytes.
  DataOutputX& WriteDecimal(std::int64_t v);

  DataOutputX& WriteBlob(const std::uint8_t* data, std::size_t len);
  DataOutputX& WriteBlob(const Bytes& bytes) { return WriteBlob(bytes.data(), bytes.size()); }
  DataOutputX& WriteText(std::string_view text) {
    return WriteBlob(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  // Signed 32-bit length, then the bytes.
  DataOutputX& WriteIntBytes(const Bytes& bytes);
  DataOutputX& WriteBytes(const Bytes& bytes) { return Write(bytes.data(), bytes.size()); }
  DataOutputX& WriteBytes(const std::uint8_t* data, std::size_t len) { return Write(data, len); }
  DataOutputX& Write(const Bytes& bytes, std::size_t off, std::size_t len);

  // 16-bit count, then the elements. Callers never pass more than 32,767.
  DataOutputX& WriteIntArray(const std::vector<std::int32_t>& list);
  DataOutputX& WriteLongArray(const std::vector<std::int64_t>& list);
  DataOutputX& WriteFloatArray(const std::vector<float>& list);
  DataOutputX& WriteTextArray(const std::vector<std::string>& list);

  // Makes room for n more bytes, so that a large message grows its buffer once.
  void Reserve(std::size_t n) { buffer_.reserve(buffer_.size() + n); }

  std::int64_t Size() const { return static_cast<std::int64_t>(buffer_.size()); }
  const Bytes& Buffer() const { return buffer_; }
  Bytes ToByteArray() const& { return buffer_; }
  Bytes ToByteArray() && { return std::move(buffer_); }

 private:
  DataOutputX& WriteBE(std::uint64_t v, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) {
      buffer_.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
    return *this;
  }
  DataOutputX& Write(const std::uint8_t* data, std::size_t len) {
    if (len) buffer_.insert(buffer_.end(), data, data + len);
    return *this;
  }

  Bytes buffer_;
};

}  // namespace ostrel
