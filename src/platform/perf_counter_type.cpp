/*
 * Turns a raw value of the Windows counter library into the agent's own counter sample in two
 * steps. FromLibraryValue normalizes the status and the instance count and puts the caller's
 * monotonic time on the sample; ToCounterSample then picks the formula from the counter type and
 * adjusts the numbers where the type needs it. Both are pure functions without shared state.
 */
#include "platform/perf_counter_type.h"

namespace ostrel::platform {

RawPerfSample FromLibraryValue(const LibraryRawValue& value, std::int64_t frequency,
                               std::int64_t monotonic_100ns) {
  RawPerfSample s;
  // Codes 0 and 1 both become kCounterOk, because ToCounterSample compares with that single value;
  // higher codes pass through unchanged.
  s.Status = value.CStatus <= 1 ? kCounterOk : value.CStatus;
  s.PerfType = value.PerfType;
  s.FirstValue = value.FirstValue;
  s.SecondValue = value.SecondValue;
  s.TimeStamp = monotonic_100ns;
  s.Frequency = frequency;
  // A count of 0 becomes 1, so the sample carries at least one instance.
  s.MultiCount = value.MultiCount > 0 ? value.MultiCount : 1;
  return s;
}

CounterSample ToCounterSample(const RawPerfSample& raw) {
  CounterSample s;
  s.Status = raw.Status;
  s.FirstValue = raw.FirstValue;
  s.SecondValue = raw.SecondValue;
  s.TimeStamp = raw.TimeStamp;
  s.Frequency = raw.Frequency;
  s.MultiCount = raw.MultiCount;
  // A failed sample keeps its status and numbers but gets no type, so check Status before relying
  // on Type.
  if (raw.Status != kCounterOk) return s;
  using namespace perftype;
  switch (raw.PerfType) {
    case kRawCount:
    case kRawCountHex:
    case kLargeRawCount:
    case kLargeRawCountHex:
      s.Type = CounterType::kRawCount;
      break;
    case kCounter:
    case kBulkCount:
    case kSampleCounter:
      s.Type = CounterType::kRate;
      break;
    case kCounterTimer:
    case k100NsecTimer:
    case kObjTimeTimer:
    case kPrecisionSystemTimer:
    case kPrecision100NsTimer:
    case kPrecisionObjectTimer:
    case kSampleFraction:
      s.Type = CounterType::kPercentOfBase;
      break;
    case kCounterTimerInv:
    case k100NsecTimerInv:
      // The counter counts the time not spent; the value is the rest of the base.
      s.Type = CounterType::kPercentOfBase;
      // With a base of 1000 and 300 ticks counted as not spent, FirstValue becomes 700;
      // SecondValue stays the base.
      s.FirstValue = raw.SecondValue - raw.FirstValue;
      break;
    case kCounterMultiTimer:
    case k100NsecMultiTimer:
      s.Type = CounterType::kMultiTimer;
      break;
    case kCounterMultiTimerInv:
    case k100NsecMultiTimerInv:
      // Unlike the single inverse timers, the values stay as counted here; only the type tells the
      // inversion.
      s.Type = CounterType::kMultiTimerInv;
      break;
    case kQueueLen:
    case kLargeQueueLen:
    case kObjTimeQueueLen:
      s.Type = CounterType::kQueueLength;
      break;
    case k100NsQueueLen:
      s.Type = CounterType::kQueueLength;
      // This type counts in 100-ns units, 10,000,000 to the second, so the frequency copied above
      // is replaced.
      s.Frequency = 10'000'000;
      break;
    case kAverageTimer:
      s.Type = CounterType::kAverageTimer;
      break;
    case kAverageBulk:
      s.Type = CounterType::kRatioOfBase;
      break;
    case kRawFraction:
    case kLargeRawFraction:
      s.Type = CounterType::kFraction;
      break;
    case kElapsedTime:
      // FirstValue is the start in the object's time base, SecondValue the current time.
      s.Type = CounterType::kElapsed;
      break;
    case kDelta:
    case kLargeDelta:
      s.Type = CounterType::kDelta;
      break;
    default:
      // PERF_DELTA_COUNTER (0x00400000) marks the types computed from two samples.
      s.Type = (raw.PerfType & 0x00400000) ? CounterType::kRate : CounterType::kRawCount;
      break;
  }
  return s;
}

}  // namespace ostrel::platform
