// IPv4 address conversions between numbers, bytes and dotted text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::iputil {

// The four bytes of the number, most significant first, as dotted decimal.
std::string ToStringFrInt(std::int32_t ip);

// The first four bytes as dotted decimal; "0.0.0.0" for fewer than four bytes.
std::string ToString(std::span<const std::uint8_t> ip);

// Four bytes from dotted text: each of exactly four parts as a decimal number (low 8 bits;
// 0 when not a number); any other text gives four zero bytes.
std::vector<std::uint8_t> ToBytes(std::string_view ip);

}  // namespace ostrel::iputil
