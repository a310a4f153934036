// The processor time counters from the kernel's per-processor times (Windows).
#include "platform/processor_time_counters.h"

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

// Two processors as the kernel reported them (100-ns ticks; kernel time includes idle).
const std::vector<ProcessorTimes> kCpus = {
    {.idle = 8'000'000'000, .kernel = 9'000'000'000, .user = 1'000'000'000},
    {.idle = 6'000'000'000, .kernel = 6'500'000'000, .user = 3'500'000'000},
};

// Kernel time includes idle time, so the whole is kernel plus user, and privileged time is kernel
// minus idle. For processor 0 that is 9 + 1 = 10 and 9 - 8 = 1 (in thousand millions of ticks).
// _Total adds up both processors: 20 whole less 14 idle leaves 6 of processor time.
TEST(ProcessorTimeCounters, SharesOfTheWholeTimePerProcessorAndInTotal) {
  struct Case {
    const char* path;
    std::int64_t part, whole;
  } cases[] = {
      {"\\Processor(_Total)\\% User Time", 4'500'000'000, 20'000'000'000},
      {"\\Processor(_Total)\\% Privileged Time", 1'500'000'000, 20'000'000'000},
      {"\\Processor(_Total)\\% Idle Time", 14'000'000'000, 20'000'000'000},
      {"\\Processor(_Total)\\% Processor Time", 6'000'000'000, 20'000'000'000},
      {"\\Processor(0)\\% Privileged Time", 1'000'000'000, 10'000'000'000},
      {"\\processor(1)\\% user time", 3'500'000'000, 10'000'000'000},  // any letter case
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(IsProcessorTimePath(c.path));
    CounterSample s = ProcessorTimeSample(c.path, kCpus, 77);
    EXPECT_EQ(s.Status, kCounterOk);
    EXPECT_EQ(s.Type, CounterType::kPercentOfBase);
    EXPECT_EQ(s.FirstValue, c.part);
    EXPECT_EQ(s.SecondValue, c.whole);
    EXPECT_EQ(s.TimeStamp, 77);
  }
}

TEST(ProcessorTimeCounters, OtherPathsAndMissingProcessors) {
  EXPECT_FALSE(IsProcessorTimePath("\\Processor(_Total)\\Interrupts/sec"));
  EXPECT_FALSE(IsProcessorTimePath("\\System\\Processor Queue Length"));
  // This path breaks off before the closing parenthesis and has no counter name.
  EXPECT_FALSE(IsProcessorTimePath("\\Processor(_Total"));
  EXPECT_EQ(ProcessorTimeSample("\\Memory\\Available Bytes", kCpus, 0).Status, kCounterNoCounter);
  // The list holds processors 0 and 1, so 2 is just past its end. Here the counter is known and
  // only the instance fails, which gives a different status from the unknown counter above.
  EXPECT_EQ(ProcessorTimeSample("\\Processor(2)\\% User Time", kCpus, 0).Status, kCounterNoInstance);
  EXPECT_EQ(ProcessorTimeSample("\\Processor(x1)\\% User Time", kCpus, 0).Status, kCounterNoInstance);
  EXPECT_EQ(ProcessorTimeSample("\\Processor()\\% User Time", kCpus, 0).Status, kCounterNoInstance);
}

TEST(ProcessorTimeCounters, IdleBeyondKernelTimeCountsAsAllKernelTime) {
  // A processor whose idle count ran ahead of its kernel count: no negative share.
  const std::vector<ProcessorTimes> odd = {{.idle = 500, .kernel = 400, .user = 100}};
  // Kernel minus idle would be 400 - 500 = -100, and the share is held at 0. The whole stays 400 +
  // 100 = 500.
  CounterSample s = ProcessorTimeSample("\\Processor(0)\\% Privileged Time", odd, 0);
  EXPECT_EQ(s.FirstValue, 0);
  EXPECT_EQ(s.SecondValue, 500);
  // Subtracting the raw idle count from the whole would give 500 - 500 = 0 and lose the user time;
  // the expected 100 is that user time with no privileged share.
  EXPECT_EQ(ProcessorTimeSample("\\Processor(0)\\% Processor Time", odd, 0).FirstValue, 100);
}

}  // namespace
}  // namespace ostrel::platform
