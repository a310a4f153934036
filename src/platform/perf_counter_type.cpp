#include "platform/perf_counter_type.h"

namespace ostrel::platform {

CounterSample ToCounterSample(const RawPerfSample& raw) {
  CounterSample s;
  s.Status = raw.Status;
  s.FirstValue = raw.FirstValue;
  s.SecondValue = raw.SecondValue;
  s.TimeStamp = raw.TimeStamp;
  if (raw.Status != kCounterOk) return s;
  switch (raw.PerfType) {
    case perftype::kRawCount:
    case perftype::kRawCountHex:
    case perftype::kLargeRawCount:
    case perftype::kLargeRawCountHex:
      s.Type = CounterType::kRawCount;
      break;
    case perftype::kCounter:
    case perftype::kBulkCount:
      s.Type = CounterType::kRate;
      break;
    case perftype::k100NsecTimer:
      s.Type = CounterType::kPercentOfBase;
      break;
    case perftype::k100NsecTimerInv:
      s.Type = CounterType::kPercentOfBase;
      s.FirstValue = raw.SecondValue - raw.FirstValue;
      break;
    case perftype::k100NsQueueLen:
      s.Type = CounterType::kRatioOfBase;
      s.SecondValue = raw.TimeStamp;
      break;
    case perftype::kRawFraction:
    case perftype::kLargeRawFraction:
      s.Type = CounterType::kRawCount;
      s.FirstValue = raw.SecondValue > 0 ? raw.FirstValue * 100 / raw.SecondValue : 0;
      break;
    case perftype::kElapsedTime:
      // FirstValue is the start in the object's time base, SecondValue the current time.
      s.Type = CounterType::kRawCount;
      s.FirstValue = raw.Frequency > 0 ? (raw.SecondValue - raw.FirstValue) / raw.Frequency : 0;
      break;
    default:
      // PERF_DELTA_COUNTER (0x00400000) marks the types computed from two samples.
      s.Type = (raw.PerfType & 0x00400000) ? CounterType::kRate : CounterType::kRawCount;
      break;
  }
  return s;
}

}  // namespace ostrel::platform
