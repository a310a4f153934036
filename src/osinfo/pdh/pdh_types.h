// The counter library's records, status codes and formats.
#pragma once

#include <cstdint>

#include "platform/counters.h"

namespace ostrel::pdh {

using PDH_STATUS = std::uint32_t;
using PDH_HQUERY = std::uint64_t;    // 0: none
using PDH_HCOUNTER = std::uint64_t;  // 0: none

inline constexpr PDH_STATUS kStatusOk = 0;
// The codes taken from the platform header keep their numbers, so a sample's status can be stored
// or compared here without translation.
inline constexpr PDH_STATUS kCstatusNoInstance = platform::kCounterNoInstance;
inline constexpr PDH_STATUS kMoreData = 0x800007D2;
inline constexpr PDH_STATUS kCstatusNoObject = platform::kCounterNoObject;
inline constexpr PDH_STATUS kCstatusNoCounter = platform::kCounterNoCounter;
inline constexpr PDH_STATUS kCstatusInvalidData = 0xC0000BBA;
inline constexpr PDH_STATUS kInvalidHandle = 0xC0000BBC;
inline constexpr PDH_STATUS kInvalidData = 0xC0000BC6;
inline constexpr PDH_STATUS kCstatusBadCountername = platform::kCounterBadPath;

inline constexpr std::uint32_t kFmtDouble = 0x00000200;
// A separate bit from kFmtDouble, so the two combine with a bitwise or: 0x200 | 0x8000 gives
// 0x8200.
inline constexpr std::uint32_t kFmtNoCap100 = 0x00008000;

struct FILETIME {
  std::uint32_t LowDateTime = 0;
  std::uint32_t HighDateTime = 0;
};

struct PDH_RAW_COUNTER {
  std::uint32_t CStatus = 0;
  FILETIME TimeStamp;
  std::int64_t FirstValue = 0;
  std::int64_t SecondValue = 0;
  std::uint32_t MultiCount = 0;
};

struct PDH_FMT_COUNTERVALUE_DOUBLE {
  std::uint32_t CStatus = 0;
  double DoubleValue = 0;
};

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
// High 1 and low 5 give 4294967301.
inline std::int64_t Ticks(const FILETIME& t) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.HighDateTime) << 32) | t.LowDateTime);
}
// Splits the unsigned bit pattern, so Ticks restores the same number even when negative: -1
// becomes two halves of 0xFFFFFFFF.
inline FILETIME ToFileTime(std::int64_t ticks) {
  auto u = static_cast<std::uint64_t>(ticks);
  return FILETIME{static_cast<std::uint32_t>(u & 0xFFFFFFFFu), static_cast<std::uint32_t>(u >> 32)};
}

}  // namespace ostrel::pdh
