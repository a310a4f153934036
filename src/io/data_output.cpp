/*
 * Encodes values into the growing buffer of a DataOutputX. Decimals and blobs start with a byte
 * that tells the reader how much follows, so small values stay short. The list writers put out a
 * 16-bit count and then pass every element to its scalar writer. Each call appends at the end and
 * returns the same object, so the order of a call chain is the order on the wire.
 */
#include "io/data_output.h"

#include <algorithm>

namespace ostrel {

// Picks the narrowest signed width that holds v: 300 becomes 02 01 2C and -1 becomes 01 FF. There
// is no six- or seven-byte form, so anything outside 40 signed bits takes all eight.
DataOutputX& DataOutputX::WriteDecimal(std::int64_t v) {
  if (v == 0) return WriteByte(0);
  if (v >= -128 && v <= 127) return WriteByte(1).WriteBE(static_cast<std::uint64_t>(v), 1);
  if (v >= -32768 && v <= 32767) return WriteByte(2).WriteBE(static_cast<std::uint64_t>(v), 2);
  if (v >= -8388608 && v <= 8388607) return WriteByte(3).WriteBE(static_cast<std::uint64_t>(v), 3);
  if (v >= INT32_MIN && v <= INT32_MAX) return WriteByte(4).WriteBE(static_cast<std::uint64_t>(v), 4);
  if (v >= -549755813888LL && v <= 549755813887LL) return WriteByte(5).WriteBE(static_cast<std::uint64_t>(v), 5);
  return WriteByte(8).WriteBE(static_cast<std::uint64_t>(v), 8);
}

DataOutputX& DataOutputX::WriteBlob(const std::uint8_t* data, std::size_t len) {
  if (len == 0) return WriteByte(0);
  // One-byte lengths stop at 253 because 254 and 255 announce a wider length: 300 bytes start with
  // FF 01 2C.
  if (len <= 253) {
    WriteByte(static_cast<std::uint8_t>(len));
  } else if (len <= 65535) {
    WriteByte(255).WriteBE(len, 2);
  } else {
    WriteByte(254).WriteBE(len, 4);
  }
  return Write(data, len);
}

DataOutputX& DataOutputX::WriteIntBytes(const Bytes& bytes) {
  WriteInt(static_cast<std::int32_t>(bytes.size()));
  return Write(bytes.data(), bytes.size());
}

DataOutputX& DataOutputX::Write(const Bytes& bytes, std::size_t off, std::size_t len) {
  // Testing off first keeps the subtraction below from wrapping around. With 10 bytes, off 8 and
  // len 5, two bytes are written.
  if (off >= bytes.size()) return *this;
  len = std::min(len, bytes.size() - off);
  return Write(bytes.data() + off, len);
}

DataOutputX& DataOutputX::WriteIntArray(const std::vector<std::int32_t>& list) {
  WriteShort(static_cast<std::int32_t>(list.size()));
  for (auto v : list) WriteInt(v);
  return *this;
}

DataOutputX& DataOutputX::WriteLongArray(const std::vector<std::int64_t>& list) {
  WriteShort(static_cast<std::int32_t>(list.size()));
  for (auto v : list) WriteLong(v);
  return *this;
}

DataOutputX& DataOutputX::WriteFloatArray(const std::vector<float>& list) {
  WriteShort(static_cast<std::int32_t>(list.size()));
  for (auto v : list) WriteFloat(v);
  return *this;
}

DataOutputX& DataOutputX::WriteTextArray(const std::vector<std::string>& list) {
  WriteShort(static_cast<std::int32_t>(list.size()));
  for (const auto& v : list) WriteText(v);
  return *this;
}

}  // namespace ostrel
