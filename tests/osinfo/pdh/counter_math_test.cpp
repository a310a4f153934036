// How samples become values, including counters that went down.
#include "osinfo/pdh/counter_math.h"

#include <gtest/gtest.h>

namespace ostrel::pdh {
namespace {

using platform::CounterType;

// Takes the time in seconds and stamps it in units of 100 ns, so 10 becomes 100'000'000.
PDH_RAW_COUNTER Raw(std::int64_t first, std::int64_t second, std::int64_t seconds) {
  PDH_RAW_COUNTER r;
  r.FirstValue = first;
  r.SecondValue = second;
  r.TimeStamp = ToFileTime(seconds * 10'000'000);
  return r;
}

TEST(CounterMath, CasesByType) {
  // A rate is the change per second: (3000 - 1000) / (14 - 10) = 500. A share is the change
  // against that of the base, in percent: 50 / 200 gives 25. A ratio is the same without the
  // percent: 3000 / 2000 = 1.5. A count that fell reads 0 and is not corrected for a wrap.
  struct Case {
    const char* name;
    CounterType type;
    std::uint32_t format;
    PDH_RAW_COUNTER older, newer;
    double want;
  } cases[] = {
      {"rate", CounterType::kRate, kFmtDouble, Raw(1000, 0, 10), Raw(3000, 0, 14), 500},
      {"rate, no time passed", CounterType::kRate, kFmtDouble, Raw(1000, 0, 10), Raw(3000, 0, 10), 0},
      {"32-bit wrap", CounterType::kRate, kFmtDouble, Raw(4294967000, 0, 10), Raw(200, 0, 15), 0},
      {"interface re-created", CounterType::kRate, kFmtDouble, Raw(9'000'000'000, 0, 10), Raw(5, 0, 15), 0},
      {"share of time", CounterType::kPercentOfBase, kFmtDouble, Raw(100, 1000, 0), Raw(150, 1200, 0), 25},
      {"share above 100 is capped", CounterType::kPercentOfBase, kFmtDouble, Raw(0, 0, 0), Raw(180, 100, 0),
       100},
      {"uncapped share", CounterType::kPercentOfBase, kFmtDouble | kFmtNoCap100, Raw(0, 0, 0),
       Raw(180, 100, 0), 180},
      {"share, base went back", CounterType::kPercentOfBase, kFmtDouble, Raw(100, 1000, 0), Raw(150, 900, 0),
       0},
      {"queue length", CounterType::kRatioOfBase, kFmtDouble, Raw(1000, 5000, 0), Raw(4000, 7000, 0), 1.5},
      {"count", CounterType::kRawCount, kFmtDouble, Raw(1, 0, 0), Raw(42, 0, 0), 42},
  };
  for (const auto& c : cases) {
    auto v = CalculateCounter(c.type, c.format, c.newer, &c.older);
    // The cases that yield 0 because a value fell or no time passed still report success.
    EXPECT_EQ(v.CStatus, kStatusOk) << c.name;
    EXPECT_DOUBLE_EQ(v.DoubleValue, c.want) << c.name;
  }
}

TEST(CounterMath, TwoSampleTypesNeedTheOlderOne) {
  for (auto type : {CounterType::kRate, CounterType::kPercentOfBase, CounterType::kRatioOfBase})
    EXPECT_EQ(CalculateCounter(type, kFmtDouble, Raw(5, 5, 5), nullptr).CStatus, kCstatusInvalidData);
  // A raw count is read from the newer sample alone, so a null older sample does no harm.
  auto count = CalculateCounter(CounterType::kRawCount, kFmtDouble, Raw(7, 0, 0), nullptr);
  EXPECT_EQ(count.CStatus, kStatusOk);
  EXPECT_EQ(count.DoubleValue, 7);
  PDH_RAW_COUNTER bad = Raw(7, 0, 0);
  // A failed sample keeps its own status in the result, although its value of 7 would be usable.
  bad.CStatus = kCstatusNoInstance;
  EXPECT_EQ(CalculateCounter(CounterType::kRawCount, kFmtDouble, bad, nullptr).CStatus, kCstatusNoInstance);
}

}  // namespace
}  // namespace ostrel::pdh
