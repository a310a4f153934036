/*
 * Allocates arrays whose size comes from input, and converts longs and doubles to and from
 * big-endian bytes. Every constructor checks the count before it allocates, so a bad length throws
 * a Fault instead of claiming memory.
 */
#include "io/bytes.h"

#include <bit>
#include <cstring>

#include "util/fault.h"

namespace ostrel {
namespace {

[[noreturn]] void RefuseSize(std::int64_t n) {
  throw Fault("ILLEGAL MEMORY SIZE REQUEST " + std::to_string(n));
}

// Dividing the limit avoids the overflow that n * element_size could cause. At 20 MiB and 8 bytes
// an element, 2621440 passes and 2621441 is refused.
void CheckCount(std::int64_t n, std::int64_t element_size, std::int64_t limit_bytes) {
  if (n < 0 || n > limit_bytes / element_size) RefuseSize(n);
}

}  // namespace

Bytes NewByteArray(std::int64_t n) {
  CheckCount(n, 1, kMaxArrayBytes);
  return Bytes(static_cast<std::size_t>(n));
}

std::vector<std::string> NewStringArray(std::int64_t n) {
  if (n < 0 || n > kMaxStringArray) RefuseSize(n);
  return std::vector<std::string>(static_cast<std::size_t>(n));
}

std::vector<std::int32_t> NewInt32Array(std::int64_t n) {
  CheckCount(n, 4, kMaxArrayBytes);
  return std::vector<std::int32_t>(static_cast<std::size_t>(n));
}

std::vector<std::int64_t> NewInt64Array(std::int64_t n) {
  CheckCount(n, 8, kMaxArrayBytes);
  return std::vector<std::int64_t>(static_cast<std::size_t>(n));
}

std::vector<float> NewFloat32Array(std::int64_t n) {
  CheckCount(n, 4, kMaxArrayBytes);
  return std::vector<float>(static_cast<std::size_t>(n));
}

// Bytes past the end count as zero, so a lone 0x01 at pos gives 0x0100000000000000.
std::int64_t ToLong(const Bytes& bytes, std::size_t pos) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    std::uint8_t b = pos + i < bytes.size() ? bytes[pos + i] : 0;
    v = (v << 8) | b;
  }
  return static_cast<std::int64_t>(v);
}

double ToDouble(const Bytes& bytes, std::size_t pos) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(ToLong(bytes, pos)));
}

Bytes ToBytesDouble(double v) {
  auto bits = std::bit_cast<std::uint64_t>(v);
  Bytes out(8);
  for (int i = 7; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits & 0xFF);
    bits >>= 8;
  }
  return out;
}

}  // namespace ostrel
