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
