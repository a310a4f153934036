// The Windows counter library's counter types (the dwType of a counter) and how each one's
// raw sample becomes a CounterSample. Plain logic, so recorded samples test it anywhere.
#pragma once

#include <cstdint>

#include "platform/counters.h"

namespace ostrel::platform {

namespace perftype {
inline constexpr std::uint32_t kRawCount = 0x00010000;              // PERF_COUNTER_RAWCOUNT
inline constexpr std::uint32_t kRawCountHex = 0x00000000;           // PERF_COUNTER_RAWCOUNT_HEX
inline constexpr std::uint32_t kLargeRawCount = 0x00010100;         // PERF_COUNTER_LARGE_RAWCOUNT
inline constexpr std::uint32_t kLargeRawCountHex = 0x00000100;      // PERF_COUNTER_LARGE_RAWCOUNT_HEX
inline constexpr std::uint32_t kCounter = 0x10410400;               // PERF_COUNTER_COUNTER
inline constexpr std::uint32_t kBulkCount = 0x10410500;             // PERF_COUNTER_BULK_COUNT
inline constexpr std::uint32_t kSampleCounter = 0x00410400;         // PERF_SAMPLE_COUNTER
inline constexpr std::uint32_t kCounterTimer = 0x20410500;          // PERF_COUNTER_TIMER
inline constexpr std::uint32_t kCounterTimerInv = 0x21410500;       // PERF_COUNTER_TIMER_INV
inline constexpr std::uint32_t k100NsecTimer = 0x20510500;          // PERF_100NSEC_TIMER
inline constexpr std::uint32_t k100NsecTimerInv = 0x21510500;       // PERF_100NSEC_TIMER_INV
inline constexpr std::uint32_t kObjTimeTimer = 0x20610500;          // PERF_OBJ_TIME_TIMER
inline constexpr std::uint32_t kPrecisionSystemTimer = 0x20470500;  // PERF_PRECISION_SYSTEM_TIMER
inline constexpr std::uint32_t kPrecision100NsTimer = 0x20570500;   // PERF_PRECISION_100NS_TIMER
inline constexpr std::uint32_t kPrecisionObjectTimer = 0x20670500;  // PERF_PRECISION_OBJECT_TIMER
inline constexpr std::uint32_t kSampleFraction = 0x20C20400;        // PERF_SAMPLE_FRACTION
inline constexpr std::uint32_t kCounterMultiTimer = 0x22410500;     // PERF_COUNTER_MULTI_TIMER
inline constexpr std::uint32_t kCounterMultiTimerInv = 0x23410500;  // PERF_COUNTER_MULTI_TIMER_INV
inline constexpr std::uint32_t k100NsecMultiTimer = 0x22510500;     // PERF_100NSEC_MULTI_TIMER
inline constexpr std::uint32_t k100NsecMultiTimerInv = 0x23510500;  // PERF_100NSEC_MULTI_TIMER_INV
inline constexpr std::uint32_t kQueueLen = 0x00450400;              // PERF_COUNTER_QUEUELEN_TYPE
inline constexpr std::uint32_t kLargeQueueLen = 0x00450500;         // PERF_COUNTER_LARGE_QUEUELEN_TYPE
inline constexpr std::uint32_t k100NsQueueLen = 0x00550500;         // PERF_COUNTER_100NS_QUEUELEN_TYPE
inline constexpr std::uint32_t kObjTimeQueueLen = 0x00650500;       // PERF_COUNTER_OBJ_TIME_QUEUELEN_TYPE
inline constexpr std::uint32_t kAverageTimer = 0x30020400;          // PERF_AVERAGE_TIMER
inline constexpr std::uint32_t kAverageBulk = 0x40020500;           // PERF_AVERAGE_BULK
inline constexpr std::uint32_t kRawFraction = 0x20020400;           // PERF_RAW_FRACTION
inline constexpr std::uint32_t kLargeRawFraction = 0x20020500;      // PERF_LARGE_RAW_FRACTION
inline constexpr std::uint32_t kElapsedTime = 0x30240500;           // PERF_ELAPSED_TIME
inline constexpr std::uint32_t kDelta = 0x00400400;                 // PERF_COUNTER_DELTA
inline constexpr std::uint32_t kLargeDelta = 0x00400500;            // PERF_COUNTER_LARGE_DELTA
}  // namespace perftype

// One raw sample as the counter library hands it over. For the timer types SecondValue is
// the time base the library read with the counter (or the base counter of a precision
// timer, fraction or average); TimeStamp is the agent's own monotonic clock at collection,
// never the library's local wall-clock stamp, which jumps at daylight-saving changes.
struct RawPerfSample {
  std::uint32_t Status = kCounterOk;
  std::uint32_t PerfType = perftype::kRawCount;
  std::int64_t FirstValue = 0;
  std::int64_t SecondValue = 0;
  std::int64_t TimeStamp = 0;  // 100-ns units of a monotonic clock
  std::int64_t Frequency = 0;  // the counter's time base, ticks per second
  std::uint32_t MultiCount = 1;
};

// A counter's raw value as the library's raw-value call gives it. Its time stamp is local
// wall-clock time (FILETIME), which steps back or forward an hour at daylight-saving changes
// and with every clock correction, so no value is computed from it.
struct LibraryRawValue {
  std::uint32_t CStatus = 0;  // PDH_CSTATUS_VALID_DATA (0) and PDH_CSTATUS_NEW_DATA (1) are good
  std::uint32_t PerfType = perftype::kRawCount;
  std::int64_t FirstValue = 0;
  std::int64_t SecondValue = 0;
  std::uint32_t MultiCount = 1;
  std::int64_t WallTimeStamp = 0;
};

// The raw sample of a library value, stamped with the agent's monotonic clock read at the
// collection (100-ns units) in place of the library's wall-clock stamp.
RawPerfSample FromLibraryValue(const LibraryRawValue& value, std::int64_t frequency,
                               std::int64_t monotonic_100ns);

// The sample in the agent's terms: each counter type becomes the CounterType of its
// formula; an inverse timer ("% Processor Time" style) becomes the share of time not
// counted. A type the agent does not know is a rate when its counter is a delta type and a
// raw count otherwise.
CounterSample ToCounterSample(const RawPerfSample& raw);

}  // namespace ostrel::platform
