// Byte arrays and the bounded constructors every reader allocates through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

using Bytes = std::vector<std::uint8_t>;

// Limits of the bounded constructors; a request above them (or negative) is a
// fault "ILLEGAL MEMORY SIZE REQUEST <n>" that abandons the read in progress.
inline constexpr std::int64_t kMaxArrayBytes = 20 * 1024 * 1024;
inline constexpr std::int64_t kMaxStringArray = 10240;

Bytes NewByteArray(std::int64_t n);
std::vector<std::string> NewStringArray(std::int64_t n);
std::vector<std::int32_t> NewInt32Array(std::int64_t n);
std::vector<std::int64_t> NewInt64Array(std::int64_t n);
std::vector<float> NewFloat32Array(std::int64_t n);

// Big-endian conversions of whole numbers in byte arrays.
std::int64_t ToLong(const Bytes& bytes, std::size_t pos);
double ToDouble(const Bytes& bytes, std::size_t pos);
Bytes ToBytesDouble(double v);

}  // namespace ostrel
