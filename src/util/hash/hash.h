// Text hashes: the keys by which repeating texts travel, and the hashes of the
// text-keyed maps and tag sets. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "io/bytes.h"

namespace ostrel {

// The standard CRC-32 (IEEE 802.3) of the bytes, as a signed number.
std::int32_t Hash(const std::uint8_t* data, std::size_t len);
inline std::int32_t Hash(const Bytes& bytes) { return Hash(bytes.data(), bytes.size()); }

// Hash of the text's UTF-8 bytes; "abc" -> 891568578, "" -> 0.
inline std::int32_t HashStr(std::string_view text) {
  return Hash(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The same register loop over 64 bits that start all set; the upper half only
// drains out byte by byte. "abc" -> 0xFFFFFF00CADBBEC2.
std::int64_t Hash64(const std::uint8_t* data, std::size_t len);
inline std::int64_t Hash64(const Bytes& bytes) { return Hash64(bytes.data(), bytes.size()); }

// Key of an address: 4 bytes -> x*x of the big-endian int, 8 bytes -> the
// big-endian long, any other length -> Hash sign-extended.
std::int64_t HashAddr(const std::uint8_t* data, std::size_t len);
inline std::int64_t HashAddr(const Bytes& bytes) { return HashAddr(bytes.data(), bytes.size()); }

}  // namespace ostrel
