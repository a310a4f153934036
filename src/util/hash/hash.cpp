#include "util/hash/hash.h"

#include <algorithm>

#include "util/hash/crc_table.h"

namespace ostrel {

// Slicing by eight is about five times the speed of the one-byte loop on short
// texts (the library CRC is no faster than the loop below about 1 KiB, and the
// texts hashed here are short).
std::int32_t Hash(const std::uint8_t* data, std::size_t len) {
  return static_cast<std::int32_t>(~CrcSlice8(0xFFFFFFFFu, data, len));
}

std::int64_t Hash64(const std::uint8_t* data, std::size_t len) {
  // While the upper half still holds set bits, its low byte enters the top of
  // the lower half on every shift; that lasts four bytes. After that the upper
  // half is zero and the lower half runs exactly like the 32-bit register.
  std::size_t head = std::min<std::size_t>(len, 4);
  std::uint64_t reg = CrcLoop64(~std::uint64_t{0}, data, head);
  if (len > head) reg = CrcSlice8(static_cast<std::uint32_t>(reg), data + head, len - head);
  return static_cast<std::int64_t>(~reg);
}

std::int64_t HashAddr(const std::uint8_t* data, std::size_t len) {
  if (len == 4) {
    std::uint32_t u = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) |
                      (std::uint32_t{data[2]} << 8) | data[3];
    auto x = static_cast<std::int64_t>(static_cast<std::int32_t>(u));
    return x * x;  // |x| <= 2^31, so the square fits in 63 bits
  }
  if (len == 8) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | data[i];
    return static_cast<std::int64_t>(v);
  }
  return Hash(data, len);
}

}  // namespace ostrel
