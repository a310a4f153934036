// Performance counters read by English counter path ("\Processor(_Total)\% User Time"):
// the host's raw samples, each with the type that says how two samples become a value.
// The arithmetic on the samples is done above the platform.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

// How a counter's samples become a value.
enum class CounterType {
  kRawCount,       // the current value of FirstValue, from one sample
  kRate,           // change of FirstValue per second between two samples
  kPercentOfBase,  // 100 x change of FirstValue / change of SecondValue (share of a time base)
  kRatioOfBase,    // change of FirstValue / change of SecondValue (an average queue length)
  kFraction,       // 100 x FirstValue / SecondValue of one sample (a share of a total)
  kElapsed,        // (SecondValue - FirstValue) / Frequency of one sample: seconds since a start
  kDelta,          // change of FirstValue between two samples
  kAverageTimer,   // change of FirstValue / Frequency / change of SecondValue: seconds per operation
  kQueueLength,    // change of FirstValue / (seconds between the samples x Frequency)
  kMultiTimer,     // 100 x change of FirstValue / change of SecondValue / MultiCount
  kMultiTimerInv,  // 100 x (MultiCount - change of FirstValue / change of SecondValue)
};

// Status codes of a counter path, as the Windows counter library reports them.
inline constexpr std::uint32_t kCounterOk = 0;
inline constexpr std::uint32_t kCounterNoInstance = 0x800007D1;
inline constexpr std::uint32_t kCounterNoObject = 0xC0000BB8;
inline constexpr std::uint32_t kCounterNoCounter = 0xC0000BB9;
inline constexpr std::uint32_t kCounterBadPath = 0xC0000BC0;

struct CounterSample {
  std::uint32_t Status = kCounterOk;  // not kCounterOk: the other fields mean nothing
  CounterType Type = CounterType::kRawCount;
  std::int64_t FirstValue = 0;
  std::int64_t SecondValue = 0;  // the time base of the ...OfBase types
  std::int64_t TimeStamp = 0;    // 100-ns units of a monotonic clock
  std::int64_t Frequency =
      0;  // ticks per second of the counter's time base (kElapsed, kAverageTimer, kQueueLength)
  std::uint32_t MultiCount = 1;  // the number of items a multi-timer sums (kMultiTimer...)
};

class CounterSource {
 public:
  virtual ~CounterSource() = default;
  // kCounterOk when the path names an existing object, counter and instance.
  virtual std::uint32_t Validate(std::string_view path) = 0;
  // One sample of each path, taken together (each source file is read once).
  virtual std::vector<CounterSample> Collect(const std::vector<std::string>& paths) = 0;
  // A path whose instance or counter is "*" becomes every matching path; an unknown
  // object or counter is an error whose text is the status in decimal.
  virtual Result<std::vector<std::string>> Expand(std::string_view path) = 0;
};

// The host's counters.
CounterSource& HostCounters();

}  // namespace ostrel::platform
