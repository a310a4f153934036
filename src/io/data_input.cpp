/*
 * Decodes length-prefixed blobs, texts, arrays and variable-width numbers from a byte buffer. Two
 * counters move as it reads: pos_ advances by the bytes really taken, while offset_ in the blob
 * reads advances by the length asked for, so they part when input runs short. Lengths are checked
 * before anything is allocated, and a bad one throws a Fault.
 */
#include "io/data_input.h"

#include <algorithm>
#include <cstring>

#include "util/fault.h"

namespace ostrel {

// Reverses the big-endian result: bytes 01 02 03 04 are read as 0x01020304 and returned as
// 0x04030201.
std::uint32_t DataInputX::ReadUintLittle() {
  auto be = static_cast<std::uint32_t>(ReadBE(4));
  return ((be & 0xFF) << 24) | ((be & 0xFF00) << 8) | ((be >> 8) & 0xFF00) | (be >> 24);
}

std::int64_t DataInputX::ReadDecimalLen(std::uint8_t lead) {
  switch (lead) {
    case 0: return 0;
    // The cast keeps the sign: byte 0xFF gives -1, not 255.
    case 1: return static_cast<std::int8_t>(ReadByte());
    case 2: return ReadShort();
    case 3: return ReadInt3();
    case 4: return ReadInt();
    case 5: return ReadLong5();
    default: return ReadLong();
  }
}

Bytes DataInputX::ReadBytes(std::int64_t n) {
  offset_ += n;
  Bytes out = NewByteArray(n);  // refuses negative and oversized counts
  std::size_t left = Available();
  // Nothing left gives an empty result, but a partial read keeps its full size: asking for 10 with
  // 4 left returns 10 bytes, the last 6 zero.
  if (n != 0 && left == 0) return {};
  std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(n));
  if (take) std::memcpy(out.data(), data_ + pos_, take);
  pos_ += take;
  return out;
}

Bytes DataInputX::ReadBlob() {
  std::uint8_t lead = ReadByte();
  std::int64_t len;
  switch (lead) {
    case 0: return {};
    case 254: len = ReadInt(); break;
    case 255: len = ReadUnsignedShort(); break;
    // Leads 1 to 253 are the length itself; 254 and 255 announce a wider length field.
    default: len = lead; break;
  }
  return ReadBytes(len);
}

DataInputX DataInputX::ReadBlobView() {
  std::uint8_t lead = ReadByte();
  std::int64_t len;
  switch (lead) {
    case 0: return DataInputX(data_ + pos_, 0);
    case 254: len = ReadInt(); break;
    case 255: len = ReadUnsignedShort(); break;
    default: len = lead; break;
  }
  offset_ += len;
  // Refused like the copy that ReadBlob would allocate.
  if (len < 0 || len > kMaxArrayBytes) throw Fault("ILLEGAL MEMORY SIZE REQUEST " + std::to_string(len));
  // Unlike ReadBlob, a short input gives a shorter view, with no zero padding.
  std::size_t take = std::min<std::size_t>(Available(), static_cast<std::size_t>(len));
  DataInputX view(data_ + pos_, take);
  pos_ += take;
  return view;
}

std::string DataInputX::ReadText() {
  Bytes b = ReadBlob();
  return std::string(b.begin(), b.end());
}

// The count is signed, so FF FF is -1 and is refused rather than read as 65535.
std::int16_t DataInputX::ReadCount() {
  std::int16_t n = ReadShort();
  if (n < 0) throw Fault("ILLEGAL MEMORY SIZE REQUEST " + std::to_string(n));
  return n;
}

std::vector<std::int32_t> DataInputX::ReadIntArray() {
  auto out = NewInt32Array(ReadCount());
  for (auto& v : out) v = ReadInt();
  return out;
}

std::vector<std::int64_t> DataInputX::ReadLongArray() {
  auto out = NewInt64Array(ReadCount());
  for (auto& v : out) v = ReadLong();
  return out;
}

std::vector<float> DataInputX::ReadFloatArray() {
  auto out = NewFloat32Array(ReadCount());
  for (auto& v : out) v = ReadFloat();
  return out;
}

std::vector<std::string> DataInputX::ReadTextArray() {
  // Counts from 10241 to 32767 pass ReadCount but are refused here.
  auto out = NewStringArray(ReadCount());
  for (auto& v : out) v = ReadText();
  return out;
}

}  // namespace ostrel
