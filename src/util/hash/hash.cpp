#include "util/hash/hash.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "util/hash/crc_table.h"

namespace ostrel {
namespace {

// zlib's crc32 is the same function as the table loop, several times faster
// (it works on words, not single bytes). It takes its length as uInt, so very
// long inputs go through in slices.
std::uint32_t ZlibCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t len) {
  constexpr std::size_t kSlice = std::numeric_limits<uInt>::max() / 2;
  while (len > 0) {
    std::size_t n = std::min(len, kSlice);
    crc = static_cast<std::uint32_t>(::crc32(crc, data, static_cast<uInt>(n)));
    data += n;
    len -= n;
  }
  return crc;
}

}  // namespace

std::int32_t Hash(const std::uint8_t* data, std::size_t len) {
  if (len == 0) return 0;
  return static_cast<std::int32_t>(ZlibCrc(0, data, len));
}

std::int64_t Hash64(const std::uint8_t* data, std::size_t len) {
  // While the upper half still holds set bits, its low byte enters the top of
  // the lower half on every shift; that lasts four bytes. After that the lower
  // half runs exactly like CRC-32, so zlib takes over from the register state
  // (zlib inverts the register on the way in and out).
  std::size_t head = std::min<std::size_t>(len, 4);
  std::uint64_t reg = CrcLoop64(~std::uint64_t{0}, data, head);
  if (len > head) {
    auto low = static_cast<std::uint32_t>(reg);
    low = ~ZlibCrc(~low, data + head, len - head);
    reg = (reg & 0xFFFFFFFF00000000ull) | low;
  }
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
