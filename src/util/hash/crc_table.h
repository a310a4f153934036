// The CRC-32 table of the reflected polynomial 0xEDB88320 and the plain
// one-byte-at-a-time register loops over it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ostrel {

// T[i]: the register after shifting the byte value i through eight times.
inline constexpr std::array<std::uint64_t, 256> kCrcTable = [] {
  std::array<std::uint64_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}();

// Runs bytes through a register: reg = T[(reg ^ b) & 0xFF] ^ (reg >> 8).
inline std::uint32_t CrcLoop32(std::uint32_t reg, const std::uint8_t* data, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) {
    reg = static_cast<std::uint32_t>(kCrcTable[(reg ^ data[i]) & 0xFF]) ^ (reg >> 8);
  }
  return reg;
}

// Slicing tables: S[k][i] is the register after i is followed by k zero bytes,
// so eight bytes can be folded into the register with eight lookups at once.
inline constexpr std::array<std::array<std::uint32_t, 256>, 8> kCrcSlices = [] {
  std::array<std::array<std::uint32_t, 256>, 8> s{};
  for (std::size_t i = 0; i < 256; ++i) s[0][i] = static_cast<std::uint32_t>(kCrcTable[i]);
  for (std::size_t k = 1; k < 8; ++k) {
    for (std::size_t i = 0; i < 256; ++i) s[k][i] = (s[k - 1][i] >> 8) ^ s[0][s[k - 1][i] & 0xFF];
  }
  return s;
}();

// The same result as CrcLoop32, eight bytes per step.
inline std::uint32_t CrcSlice8(std::uint32_t reg, const std::uint8_t* data, std::size_t len) {
  const auto& s = kCrcSlices;
  while (len >= 8) {
    std::uint32_t lo = (std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
                        std::uint32_t{data[3]} << 24) ^
                       reg;
    std::uint32_t hi = std::uint32_t{data[4]} | std::uint32_t{data[5]} << 8 | std::uint32_t{data[6]} << 16 |
                       std::uint32_t{data[7]} << 24;
    reg = s[7][lo & 0xFF] ^ s[6][(lo >> 8) & 0xFF] ^ s[5][(lo >> 16) & 0xFF] ^ s[4][lo >> 24] ^
          s[3][hi & 0xFF] ^ s[2][(hi >> 8) & 0xFF] ^ s[1][(hi >> 16) & 0xFF] ^ s[0][hi >> 24];
    data += 8;
    len -= 8;
  }
  return CrcLoop32(reg, data, len);
}

inline std::uint64_t CrcLoop64(std::uint64_t reg, const std::uint8_t* data, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i) reg = kCrcTable[(reg ^ data[i]) & 0xFF] ^ (reg >> 8);
  return reg;
}

// The table-loop forms of Hash and Hash64, kept as the reference the fast
// forms are checked and measured against.
inline std::int32_t HashByTable(const std::uint8_t* data, std::size_t len) {
  return static_cast<std::int32_t>(~CrcLoop32(0xFFFFFFFFu, data, len));
}
inline std::int64_t Hash64ByTable(const std::uint8_t* data, std::size_t len) {
  return static_cast<std::int64_t>(~CrcLoop64(~std::uint64_t{0}, data, len));
}

}  // namespace ostrel
