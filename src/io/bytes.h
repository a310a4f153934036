// Byte arrays and the bounded constructors every reader allocates through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel {

using Bytes = std::vector<std::uint8_t>;

// Limits of the bounded constructors; a request above them (or negative) is a
// fault "ILLEGAL MEMORY SIZE REQUEST <n>" that abandons the read in progress.
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
// Fuzz builds only: a few input bytes may claim an array up to the cap, which a
// short read zero-fills; at 20 MiB most of a fuzzer's time went to filling and
// copying zeros (and building JSON arrays of zeros). The decoding paths are the same
// with a cap sixteen times the longest input a fuzzer makes.
inline constexpr std::int64_t kMaxArrayBytes = 64 * 1024;
#else
inline constexpr std::int64_t kMaxArrayBytes = 20 * 1024 * 1024;
#endif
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
