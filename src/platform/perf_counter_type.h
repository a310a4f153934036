// The Windows counter library's counter types (the dwType of a counter) and how each one's
// raw sample becomes a CounterSample. Plain logic, so recorded samples test it anywhere.
#pragma once

#include <cstdint>

#include "platform/counters.h"

namespace ostrel::platform {

namespace perftype {
inline constexpr std::uint32_t kRawCount = 0x00010000;          // PERF_COUNTER_RAWCOUNT
inline constexpr std::uint32_t kRawCountHex = 0x00000000;       // PERF_COUNTER_RAWCOUNT_HEX
inline constexpr std::uint32_t kLargeRawCount = 0x00010100;     // PERF_COUNTER_LARGE_RAWCOUNT
inline constexpr std::uint32_t kLargeRawCountHex = 0x00000100;  // PERF_COUNTER_LARGE_RAWCOUNT_HEX
inline constexpr std::uint32_t kCounter = 0x10410400;           // PERF_COUNTER_COUNTER
inline constexpr std::uint32_t kBulkCount = 0x10410500;         // PERF_COUNTER_BULK_COUNT
inline constexpr std::uint32_t k100NsecTimer = 0x20510500;      // PERF_100NSEC_TIMER
inline constexpr std::uint32_t k100NsecTimerInv = 0x21510500;   // PERF_100NSEC_TIMER_INV
inline constexpr std::uint32_t k100NsQueueLen = 0x00550500;     // PERF_COUNTER_100NS_QUEUELEN_TYPE
inline constexpr std::uint32_t kRawFraction = 0x20020400;       // PERF_RAW_FRACTION
inline constexpr std::uint32_t kLargeRawFraction = 0x20020500;  // PERF_LARGE_RAW_FRACTION
inline constexpr std::uint32_t kElapsedTime = 0x30240500;       // PERF_ELAPSED_TIME
}  // namespace perftype

// One raw sample as the counter library hands it over.
struct RawPerfSample {
  std::uint32_t Status = kCounterOk;
  std::uint32_t PerfType = perftype::kRawCount;
  std::int64_t FirstValue = 0;
  std::int64_t SecondValue = 0;
  std::int64_t TimeStamp = 0;  // 100-ns units
  std::int64_t Frequency = 0;  // the object's time base, ticks per second (elapsed-time counters)
};

// The sample in the agent's terms: a one-sample fraction or elapsed time becomes a raw
// count of its value; an inverse timer ("% Processor Time" style) becomes the share of
// time not counted. A type the agent does not know is a rate when its counter is a delta
// type and a raw count otherwise.
CounterSample ToCounterSample(const RawPerfSample& raw);

}  // namespace ostrel::platform
