/*
 * Feeds pairs of raw performance-counter samples through the agent's conversion and the counter
 * arithmetic, and compares the results with known values. Raw builds a sample; Value converts an
 * older and a newer one with ToCounterSample, copies each into a PDH_RAW_COUNTER and lets
 * pdh::CalculateCounter turn the two into a double. The table test and the daylight-saving test
 * both go through Value, the second after FromLibraryValue has joined a library value with a
 * monotonic time. The last test looks at ToCounterSample alone, for a failed sample and for types
 * without a name.
 */
#include "platform/perf_counter_type.h"

#include <gtest/gtest.h>

#include "osinfo/pdh/counter_math.h"

namespace ostrel::platform {
namespace {

// Two raw samples of a counter, one second apart on the agent's monotonic clock, laid out
// as the counter library hands them over (FirstValue, SecondValue = the time base or base
// counter, the object's frequency, the multi count), and the value the agent must send.
// Every counter type the agent reads has a row.
struct PairCase {
  const char* what;
  RawPerfSample older, newer;
  double value;
};

constexpr std::int64_t kT0 = 4'000'000'000, kT1 = kT0 + 10'000'000;  // 1 s in 100-ns units
constexpr std::int64_t kQpc = 3'579'545;                             // a common performance-counter frequency
constexpr std::int64_t kFileTimeBase = 10'000'000;

// The status is fixed to good; frequency 0 and a multi count of 1 serve the rows whose type needs
// neither.
RawPerfSample Raw(std::uint32_t type, std::int64_t first, std::int64_t second, std::int64_t stamp,
                  std::int64_t frequency = 0, std::uint32_t multi = 1) {
  return RawPerfSample{kCounterOk, type, first, second, stamp, frequency, multi};
}

// Type and frequency are taken from the newer sample alone, so both samples of a pair should be of
// one type. The double is returned whatever the status says; a caller that cares must pass status.
double Value(const RawPerfSample& older_raw, const RawPerfSample& newer_raw,
             std::uint32_t* status = nullptr) {
  const CounterSample older = ToCounterSample(older_raw), newer = ToCounterSample(newer_raw);
  // PDH_RAW_COUNTER has no field for the type or the frequency, so these go to CalculateCounter as
  // arguments of their own.
  auto to_raw = [](const CounterSample& s) {
    pdh::PDH_RAW_COUNTER r;
    r.CStatus = s.Status;
    r.FirstValue = s.FirstValue;
    r.SecondValue = s.SecondValue;
    r.TimeStamp = pdh::ToFileTime(s.TimeStamp);
    r.MultiCount = s.MultiCount;
    return r;
  };
  const auto a = to_raw(older), b = to_raw(newer);
  // The performance counter task's format: a double, percentages not capped at 100.
  auto v = pdh::CalculateCounter(newer.Type, pdh::kFmtDouble | pdh::kFmtNoCap100, b, &a, newer.Frequency);
  if (status) *status = v.CStatus;
  return v.DoubleValue;
}

// Timers divide busy time by elapsed time: 7,500,000 of 10,000,000 units is 75 %, and the inverse
// type gives the remaining 25. Rates divide the increase by the seconds: 1420 - 1000 over 1 s is
// 420. Sample fractions and averages divide one increase by the other: 45 hits in 50 lookups is 90
// %, and 40960 bytes over 10 reads is 4096.
TEST(PerfCounterType, EveryTypeTheAgentReadsGivesItsValueFromARawPair) {
  using namespace perftype;
  // Raw counts, raw fractions and elapsed time take their value from the newer sample: 978 of 1000
  // is 97.8, whatever the 970 before. Expected values written with kQpc repeat the integer
  // division of the input, because kQpc / 4 is cut to 894886 and the result is just under 25 %. An
  // inverse multi-timer starts from 100 % per item: four items with 3 s idle in 1 s give 400 - 300
  // = 100.
  const PairCase cases[] = {
      {"\\Processor(_Total)\\% Idle Time (PERF_100NSEC_TIMER)", Raw(k100NsecTimer, 5000000000, kT0, kT0),
       Raw(k100NsecTimer, 5007500000, kT1, kT1), 75},
      {"\\Processor(_Total)\\% Processor Time (PERF_100NSEC_TIMER_INV: counts idle time)",
       Raw(k100NsecTimerInv, 5000000000, kT0, kT0), Raw(k100NsecTimerInv, 5007500000, kT1, kT1), 25},
      {"\\Memory\\Page Faults/sec (PERF_COUNTER_COUNTER)", Raw(kCounter, 1000, 0, kT0),
       Raw(kCounter, 1420, 0, kT1), 420},
      {"\\Network Interface(*)\\Bytes Total/sec (PERF_COUNTER_BULK_COUNT)",
       Raw(kBulkCount, 1000000000, 0, kT0), Raw(kBulkCount, 1012345678, 0, kT1), 12345678},
      {"PERF_SAMPLE_COUNTER", Raw(kSampleCounter, 10, 0, kT0), Raw(kSampleCounter, 40, 0, kT1), 30},
      {"\\System\\Processor Queue Length (PERF_COUNTER_RAWCOUNT)", Raw(kRawCount, 3, 0, kT0),
       Raw(kRawCount, 2, 0, kT1), 2},
      {"\\Network Interface(*)\\Current Bandwidth (PERF_COUNTER_LARGE_RAWCOUNT)",
       Raw(kLargeRawCount, 1000000000, 0, kT0), Raw(kLargeRawCount, 1000000000, 0, kT1), 1e9},
      // Busy time in 100 ns against the disk's own precision time stamp (the base counter).
      {"\\PhysicalDisk(_Total)\\% Disk Time (PERF_PRECISION_100NS_TIMER)",
       Raw(kPrecision100NsTimer, 81000000000, 133812378120000000, kT0),
       Raw(kPrecision100NsTimer, 81002345000, 133812378130000000, kT1), 23.45},
      {"PERF_PRECISION_SYSTEM_TIMER", Raw(kPrecisionSystemTimer, 7000000, 90000000000, kT0, kQpc),
       Raw(kPrecisionSystemTimer, 7000000 + kQpc / 4, 90000000000 + kQpc, kT1, kQpc),
       100.0 * (kQpc / 4) / kQpc},
      {"PERF_PRECISION_OBJECT_TIMER", Raw(kPrecisionObjectTimer, 0, 1000, kT0),
       Raw(kPrecisionObjectTimer, 600, 2000, kT1), 60},
      {"PERF_COUNTER_TIMER", Raw(kCounterTimer, 1000, 90000000000, kT0, kQpc),
       Raw(kCounterTimer, 1000 + kQpc / 2, 90000000000 + kQpc, kT1, kQpc), 100.0 * (kQpc / 2) / kQpc},
      {"PERF_COUNTER_TIMER_INV", Raw(kCounterTimerInv, 1000, 90000000000, kT0, kQpc),
       Raw(kCounterTimerInv, 1000 + kQpc / 2, 90000000000 + kQpc, kT1, kQpc),
       100.0 * (kQpc - kQpc / 2) / kQpc},
      {"PERF_OBJ_TIME_TIMER", Raw(kObjTimeTimer, 0, 0, kT0, 1000), Raw(kObjTimeTimer, 125, 1000, kT1, 1000),
       12.5},
      {"\\Web Service Cache\\File Cache Hits % (PERF_SAMPLE_FRACTION: hits of lookups)",
       Raw(kSampleFraction, 1000, 2000, kT0), Raw(kSampleFraction, 1045, 2050, kT1), 90},
      {"\\PhysicalDisk(_Total)\\Avg. Disk sec/Read (PERF_AVERAGE_TIMER: ticks per read)",
       Raw(kAverageTimer, 900000, 120, kT0, kQpc), Raw(kAverageTimer, 900000 + kQpc / 100, 125, kT1, kQpc),
       static_cast<double>(kQpc / 100) / kQpc / 5},
      {"\\PhysicalDisk(_Total)\\Avg. Disk Bytes/Read (PERF_AVERAGE_BULK)",
       Raw(kAverageBulk, 409600, 100, kT0), Raw(kAverageBulk, 450560, 110, kT1), 4096},
      {"\\LogicalDisk(C:)\\Avg. Disk Queue Length (PERF_COUNTER_100NS_QUEUELEN_TYPE)",
       Raw(k100NsQueueLen, 1000000, 0, kT0, kQpc), Raw(k100NsQueueLen, 6000000, 0, kT1, kQpc), 0.5},
      {"PERF_COUNTER_LARGE_QUEUELEN_TYPE", Raw(kLargeQueueLen, 100, 0, kT0, kQpc),
       Raw(kLargeQueueLen, 100 + 3 * kQpc, 0, kT1, kQpc), 3},
      {"PERF_COUNTER_QUEUELEN_TYPE", Raw(kQueueLen, 0, 0, kT0, kQpc), Raw(kQueueLen, 2 * kQpc, 0, kT1, kQpc),
       2},
      {"PERF_COUNTER_OBJ_TIME_QUEUELEN_TYPE", Raw(kObjTimeQueueLen, 0, 0, kT0, kFileTimeBase),
       Raw(kObjTimeQueueLen, 15000000, 0, kT1, kFileTimeBase), 1.5},
      {"\\LogicalDisk(C:)\\% Free Space (PERF_RAW_FRACTION, in double)",
       Raw(kRawFraction, 40264, 123727, kT0), Raw(kRawFraction, 40264, 123727, kT1), 100.0 * 40264 / 123727},
      {"\\Active Server Pages\\Template Cache Hit Rate (PERF_LARGE_RAW_FRACTION)",
       Raw(kLargeRawFraction, 970, 1000, kT0), Raw(kLargeRawFraction, 978, 1000, kT1), 97.8},
      {"\\System\\System Up Time (PERF_ELAPSED_TIME: start and now in the object's time base)",
       Raw(kElapsedTime, 133800000000000000, 133812378120000000, kT0, kFileTimeBase),
       Raw(kElapsedTime, 133800000000000000, 133812378135000000, kT1, kFileTimeBase), 1237813.5},
      {"PERF_COUNTER_DELTA", Raw(kDelta, 70, 0, kT0), Raw(kDelta, 75, 0, kT1), 5},
      {"PERF_COUNTER_LARGE_DELTA", Raw(kLargeDelta, 7000000000, 0, kT0), Raw(kLargeDelta, 7000000012, 0, kT1),
       12},
      // Two items busy 1.5 s of one: 75 % each on average.
      {"PERF_100NSEC_MULTI_TIMER", Raw(k100NsecMultiTimer, 0, kT0, kT0, 0, 2),
       Raw(k100NsecMultiTimer, 15000000, kT1, kT1, 0, 2), 75},
      // Two items idle 0.5 s of one together: 150 of 200 %.
      {"PERF_100NSEC_MULTI_TIMER_INV", Raw(k100NsecMultiTimerInv, 0, kT0, kT0, 0, 2),
       Raw(k100NsecMultiTimerInv, 5000000, kT1, kT1, 0, 2), 150},
      {"PERF_COUNTER_MULTI_TIMER", Raw(kCounterMultiTimer, 0, 0, kT0, kQpc, 4),
       Raw(kCounterMultiTimer, 2 * kQpc, kQpc, kT1, kQpc, 4), 50},
      {"PERF_COUNTER_MULTI_TIMER_INV", Raw(kCounterMultiTimerInv, 0, 0, kT0, kQpc, 4),
       Raw(kCounterMultiTimerInv, 3 * kQpc, kQpc, kT1, kQpc, 4), 100},
  };
  for (const auto& c : cases) {
    // Starts at a nonzero value so that the check below depends on Value having written the
    // status.
    std::uint32_t status = 1;
    const double v = Value(c.older, c.newer, &status);
    EXPECT_EQ(status, pdh::kStatusOk) << c.what;
    // The tolerance is relative above 1 and a flat 1e-9 otherwise: about 0.012 for 12345678, but
    // 1e-9 for 0.5.
    EXPECT_NEAR(v, c.value, 1e-9 * (c.value > 1 ? c.value : 1)) << c.what;
  }
}

// Two samples of "\\TCPv4\\Segments Received/sec" 10 s apart across the autumn
// daylight-saving change: the library stamped them 02:59:55 and then 02:00:05 local time
// (FILETIME of 2026-10-25 in Central Europe), the monotonic clock 10 s apart. And the
// spring change: 01:59:55, then 03:00:05.
TEST(PerfCounterType, RatesAcrossADaylightSavingChangeUseTheMonotonicClock) {
  // By the wall clock the autumn pair runs 3590 s backwards and the spring pair is 3610 s apart,
  // which would make the 10,000 new segments a negative rate or about 2.8 per second.
  struct Change {
    const char* what;
    std::int64_t wall_before, wall_after;
  } changes[] = {
      {"autumn", 134373707950000000, 134373672050000000},
      {"spring", 134192231950000000, 134192268050000000},
  };
  for (const auto& c : changes) {
    LibraryRawValue before{0, perftype::kCounter, 50000, 0, 1, c.wall_before};
    LibraryRawValue after{1, perftype::kCounter, 60000, 0, 1, c.wall_after};
    // Where the monotonic clock starts does not matter, only the 100,000,000 units between the
    // samples, which are 10 s: 10,000 / 10 = 1000.
    const std::int64_t boot = 1'234'567'890;  // monotonic, 100-ns units
    const double rate = Value(FromLibraryValue(before, 10'000'000, boot),
                              FromLibraryValue(after, 10'000'000, boot + 100'000'000));
    EXPECT_DOUBLE_EQ(rate, 1000) << c.what;
  }
}

TEST(PerfCounterType, FailedSampleKeepsItsStatusAndUnknownTypesFollowTheDeltaBit) {
  RawPerfSample missing;
  // The status must survive the conversion, or a missing instance could be taken for a real value
  // of zero.
  missing.Status = kCounterNoInstance;
  EXPECT_EQ(ToCounterSample(missing).Status, kCounterNoInstance);
  RawPerfSample delta;
  // 0x00470400 contains the delta bit, 0x00400000, and 0x00000B00 below does not; for types
  // without a name that bit decides between a rate and a plain count.
  delta.PerfType = 0x00470400;  // a delta type the agent does not name
  EXPECT_EQ(ToCounterSample(delta).Type, CounterType::kRate);
  RawPerfSample text;
  text.PerfType = 0x00000B00;  // PERF_COUNTER_TEXT
  EXPECT_EQ(ToCounterSample(text).Type, CounterType::kRawCount);
}

}  // namespace
}  // namespace ostrel::platform
