/*
 * Computes a counter's value from its arguments alone, with no shared state. A failed newer sample
 * is returned first, then the types that need one sample are settled, and only the rest require an
 * older one. Where a divisor is not positive, the value stays as constructed, so nothing divides
 * by zero.
 */
#include "osinfo/pdh/counter_math.h"

namespace ostrel::pdh {
namespace {

// Limits only the upper end: 250 becomes 100, or stays 250 with kFmtNoCap100.
double CapPercent(double v, std::uint32_t format) { return !(format & kFmtNoCap100) && v > 100 ? 100 : v; }

}  // namespace

PDH_FMT_COUNTERVALUE_DOUBLE CalculateCounter(platform::CounterType type, std::uint32_t format,
                                             const PDH_RAW_COUNTER& newer, const PDH_RAW_COUNTER* older,
                                             std::int64_t frequency) {
  using platform::CounterType;
  PDH_FMT_COUNTERVALUE_DOUBLE v;
  if (newer.CStatus != kStatusOk) {
    v.CStatus = newer.CStatus;
    return v;
  }
  // The types read from one sample.
  switch (type) {
    case CounterType::kRawCount:
      v.DoubleValue = static_cast<double>(newer.FirstValue);
      return v;
    case CounterType::kFraction:
      if (newer.SecondValue > 0)
        v.DoubleValue = CapPercent(
            100.0 * static_cast<double>(newer.FirstValue) / static_cast<double>(newer.SecondValue), format);
      return v;
    // FirstValue is the start and SecondValue the present: 1000 and 6000 at 100 ticks per second
    // give 50 seconds.
    case CounterType::kElapsed:
      if (frequency > 0 && newer.SecondValue > newer.FirstValue)
        v.DoubleValue = (static_cast<double>(newer.SecondValue) - static_cast<double>(newer.FirstValue)) /
                        static_cast<double>(frequency);
      return v;
    default:
      break;
  }
  // This status tells CollectQueryDouble and CollectQueryDoubles to look for a cached sample.
  if (!older || older->CStatus != kStatusOk) {
    v.CStatus = kCstatusInvalidData;
    return v;
  }
  // Differences in double: a plain 64-bit subtraction could overflow on garbage input.
  const double first = static_cast<double>(newer.FirstValue) - static_cast<double>(older->FirstValue);
  if (first < 0) return v;  // reset or wrap: a new first reading
  const double base = static_cast<double>(newer.SecondValue) - static_cast<double>(older->SecondValue);
  // Ticks are 100 ns units, so a difference of 20,000,000 is 2 seconds.
  const double seconds = static_cast<double>(Ticks(newer.TimeStamp) - Ticks(older->TimeStamp)) / 1e7;
  // At least 1, because kMultiTimer divides by it.
  const double items = newer.MultiCount > 0 ? newer.MultiCount : 1;
  switch (type) {
    case CounterType::kRate:
      if (seconds > 0) v.DoubleValue = first / seconds;
      break;
    case CounterType::kDelta:
      v.DoubleValue = first;
      break;
    case CounterType::kPercentOfBase:
      if (base > 0) v.DoubleValue = CapPercent(100 * first / base, format);
      break;
    case CounterType::kRatioOfBase:
      if (base > 0) v.DoubleValue = first / base;
      break;
    case CounterType::kAverageTimer:
      // Seconds per operation: 3000 ticks at 1000 per second over 6 operations give 0.5.
      if (base > 0 && frequency > 0) v.DoubleValue = first / static_cast<double>(frequency) / base;
      break;
    case CounterType::kQueueLength:
      // 4000 ticks at 1000 per second, gathered in 2 seconds, give an average of 2.
      if (seconds > 0 && frequency > 0) v.DoubleValue = first / (seconds * static_cast<double>(frequency));
      break;
    case CounterType::kMultiTimer:
      // With 4 items, a difference of 200 over a base of 100 gives 100 * 2 / 4 = 50.
      if (base > 0) v.DoubleValue = CapPercent(100 * first / base / items, format);
      break;
    case CounterType::kMultiTimerInv:
      if (base > 0) {
        // Here `first` counts idle time: one item, 30 idle out of 40, is 25 percent busy. Idle
        // time slightly above the base would give a negative number, hence the floor of 0.
        const double busy = 100 * (items - first / base);
        v.DoubleValue = CapPercent(busy > 0 ? busy : 0, format);
      }
      break;
    default:
      break;
  }
  return v;
}

}  // namespace ostrel::pdh
