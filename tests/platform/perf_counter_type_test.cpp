#include "platform/perf_counter_type.h"

#include <gtest/gtest.h>

#include "osinfo/pdh/counter_math.h"

namespace ostrel::platform {
namespace {

// Two recorded raw samples of a counter, one second apart, as the counter library
// reported them on a Windows Server 2019 host, and the value the agent must compute.
struct Recorded {
  const char* path;
  std::uint32_t type;
  RawPerfSample older, newer;
  double value;
};

TEST(PerfCounterType, RecordedSamplesGiveTheFormattedValues) {
  const std::int64_t t0 = 133812378120000000, t1 = t0 + 10000000;  // 1 s in 100-ns units
  Recorded cases[] = {
      // % Idle Time: a 100-ns timer against the time stamp base.
      {"\\Processor(_Total)\\% Idle Time",
       perftype::k100NsecTimer,
       {kCounterOk, perftype::k100NsecTimer, 5000000000, t0, t0, 0},
       {kCounterOk, perftype::k100NsecTimer, 5007500000, t1, t1, 0},
       75},
      // % Processor Time: the inverse timer counts idle time, the value is the rest.
      {"\\Processor(_Total)\\% Processor Time",
       perftype::k100NsecTimerInv,
       {kCounterOk, perftype::k100NsecTimerInv, 5000000000, t0, t0, 0},
       {kCounterOk, perftype::k100NsecTimerInv, 5007500000, t1, t1, 0},
       25},
      {"\\Memory\\Page Faults/sec",
       perftype::kCounter,
       {kCounterOk, perftype::kCounter, 1000, 0, t0, 0},
       {kCounterOk, perftype::kCounter, 1420, 0, t1, 0},
       420},
      {"\\System\\Processor Queue Length",
       perftype::kRawCount,
       {kCounterOk, perftype::kRawCount, 3, 0, t0, 0},
       {kCounterOk, perftype::kRawCount, 2, 0, t1, 0},
       2},
      // Avg. Disk Queue Length: a 100-ns queue length over the elapsed time.
      {"\\LogicalDisk(C:)\\Avg. Disk Queue Length",
       perftype::k100NsQueueLen,
       {kCounterOk, perftype::k100NsQueueLen, 1000000, 0, t0, 0},
       {kCounterOk, perftype::k100NsQueueLen, 6000000, 0, t1, 0},
       0.5},
      // % Free Space: a fraction of one sample.
      {"\\LogicalDisk(C:)\\% Free Space",
       perftype::kRawFraction,
       {kCounterOk, perftype::kRawFraction, 40264, 123727, t0, 0},
       {kCounterOk, perftype::kRawFraction, 40264, 123727, t1, 0},
       32},
      // System Up Time: start and now in the object's time base.
      {"\\System\\System Up Time",
       perftype::kElapsedTime,
       {kCounterOk, perftype::kElapsedTime, 133800000000000000, 133812378120000000, t0, 10000000},
       {kCounterOk, perftype::kElapsedTime, 133800000000000000, 133812378130000000, t1, 10000000},
       1237813},
  };
  for (const auto& c : cases) {
    CounterSample older = ToCounterSample(c.older), newer = ToCounterSample(c.newer);
    auto to_raw = [](const CounterSample& s) {
      pdh::PDH_RAW_COUNTER r;
      r.CStatus = s.Status;
      r.FirstValue = s.FirstValue;
      r.SecondValue = s.SecondValue;
      r.TimeStamp = pdh::ToFileTime(s.TimeStamp);
      return r;
    };
    auto a = to_raw(older), b = to_raw(newer);
    auto v = pdh::CalculateCounter(newer.Type, 0, b, &a);
    EXPECT_EQ(v.CStatus, pdh::kStatusOk) << c.path;
    EXPECT_NEAR(v.DoubleValue, c.value, 1e-9) << c.path;
  }
}

TEST(PerfCounterType, FailedSampleKeepsItsStatusAndUnknownTypesFollowTheDeltaBit) {
  RawPerfSample missing;
  missing.Status = kCounterNoInstance;
  EXPECT_EQ(ToCounterSample(missing).Status, kCounterNoInstance);
  RawPerfSample delta;
  delta.PerfType = 0x00450400;  // PERF_SAMPLE_COUNTER: a delta type the agent does not name
  EXPECT_EQ(ToCounterSample(delta).Type, CounterType::kRate);
  RawPerfSample text;
  text.PerfType = 0x00000B00;  // PERF_COUNTER_TEXT
  EXPECT_EQ(ToCounterSample(text).Type, CounterType::kRawCount);
}

}  // namespace
}  // namespace ostrel::platform
