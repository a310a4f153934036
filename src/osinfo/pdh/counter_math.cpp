#include "osinfo/pdh/counter_math.h"

namespace ostrel::pdh {

PDH_FMT_COUNTERVALUE_DOUBLE CalculateCounter(platform::CounterType type, std::uint32_t format,
                                             const PDH_RAW_COUNTER& newer, const PDH_RAW_COUNTER* older) {
  using platform::CounterType;
  PDH_FMT_COUNTERVALUE_DOUBLE v;
  if (newer.CStatus != kStatusOk) {
    v.CStatus = newer.CStatus;
    return v;
  }
  if (type == CounterType::kRawCount) {
    v.DoubleValue = static_cast<double>(newer.FirstValue);
    return v;
  }
  if (!older || older->CStatus != kStatusOk) {
    v.CStatus = kCstatusInvalidData;
    return v;
  }
  // Differences in double: a plain 64-bit subtraction could overflow on garbage input.
  double first = static_cast<double>(newer.FirstValue) - static_cast<double>(older->FirstValue);
  if (first < 0) return v;  // reset or wrap: a new first reading
  switch (type) {
    case CounterType::kRate: {
      double seconds = static_cast<double>(Ticks(newer.TimeStamp) - Ticks(older->TimeStamp)) / 1e7;
      if (seconds > 0) v.DoubleValue = first / seconds;
      break;
    }
    case CounterType::kPercentOfBase:
    case CounterType::kRatioOfBase: {
      double base = static_cast<double>(newer.SecondValue) - static_cast<double>(older->SecondValue);
      if (base <= 0) break;
      v.DoubleValue = first / base;
      if (type == CounterType::kPercentOfBase) {
        v.DoubleValue *= 100;
        if (!(format & kFmtNoCap100) && v.DoubleValue > 100) v.DoubleValue = 100;
      }
      break;
    }
    case CounterType::kRawCount:
      break;
  }
  return v;
}

}  // namespace ostrel::pdh
