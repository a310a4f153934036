// One-shot readings with the previous sample of each path in the rate cache, the shared
// query, and the integer cache.
#include "osinfo/pdh/collect_query.h"

#include <gtest/gtest.h>

#include <atomic>

#include "osinfo/pdh/fake_counters.h"
#include "osinfo/pdh/pdh.h"
#include "osinfo/pdh/query_ex.h"
#include "osinfo/pdh/rate_cache.h"
#include "util/clock.h"

namespace ostrel::pdh {
namespace {

using ostrel::testing::FakeCounters;
using platform::CounterType;

constexpr std::int64_t kSecond = 10'000'000;

TEST(CollectQueryDouble, RateReadsZeroFirstThenTheRateSinceThePreviousReading) {
  FakeCounters fake;
  const std::string user = "\\Processor(_Total)\\% User Time#rate-test";
  fake.Set(user, CounterType::kPercentOfBase, 1000, 10000);
  EXPECT_EQ(CollectQueryDouble(user), 0);
  fake.Set(user, CounterType::kPercentOfBase, 1300, 11000);
  EXPECT_DOUBLE_EQ(CollectQueryDouble(user), 30);
  fake.Set(user, CounterType::kPercentOfBase, 1400, 12000);
  EXPECT_DOUBLE_EQ(CollectQueryDouble(user), 10);
}

TEST(CollectQueryDouble, PreviousSampleIsKeptPerPath) {
  FakeCounters fake;
  const std::string a = "\\Memory\\Page Faults/sec#a", b = "\\Memory\\Page Faults/sec#b";
  fake.Set(a, CounterType::kRate, 100, 0, 0);
  fake.Set(b, CounterType::kRate, 100, 0, 0);
  CollectQueryDouble(a);
  fake.Set(a, CounterType::kRate, 300, 0, 2 * kSecond);
  EXPECT_DOUBLE_EQ(CollectQueryDouble(a), 100);
  EXPECT_EQ(CollectQueryDouble(b), 0);  // b's first reading
}

TEST(CollectQueryDouble, CounterResetReadsZeroThenRatesAgain) {
  FakeCounters fake;
  const std::string p = "\\Network Interface(eth9)\\Bytes Received/sec#reset";
  fake.Set(p, CounterType::kRate, 5'000'000, 0, 0);
  CollectQueryDouble(p);
  fake.Set(p, CounterType::kRate, 1'000, 0, kSecond);  // the interface was re-created
  EXPECT_EQ(CollectQueryDouble(p), 0);
  fake.Set(p, CounterType::kRate, 3'000, 0, 2 * kSecond);
  EXPECT_DOUBLE_EQ(CollectQueryDouble(p), 2'000);
}

TEST(CollectQueryDouble, InstantCounterLeavesTheCacheAlone) {
  FakeCounters fake;
  const std::string q = "\\System\\Processor Queue Length#instant";
  fake.Set(q, CounterType::kRawCount, 3);
  EXPECT_EQ(CollectQueryDouble(q), 3);
  EXPECT_FALSE(LoadCache(q).has_value());
}

TEST(CollectQueryDouble, UnknownPathReadsZero) {
  FakeCounters fake;
  EXPECT_EQ(CollectQueryDouble("\\No Such Object\\Counter"), 0);
  EXPECT_NE(PdhValidatePath("\\No Such Object\\Counter"), kStatusOk);
}

TEST(SharedQuery, CountersAddedOnceAndRatedBetweenCollections) {
  FakeCounters fake;
  auto q = getQueryHandle();
  ASSERT_TRUE(q);
  EXPECT_EQ(*getQueryHandle(), *q);
  EXPECT_EQ(*getDeviceHandle("web"), *q);
  const std::string path = "\\TCPv4\\Segments/sec#shared";
  fake.Set(path, CounterType::kRate, 100, 0, 0);
  auto c1 = getCounterHandleEx(*q, path);
  ASSERT_TRUE(c1);
  EXPECT_EQ(*getCounterHandleEx(*q, path), *c1);
  EXPECT_FALSE(collectCounterData(*q));
  EXPECT_EQ(GetQueryCounterDouble(*q, path), 0);  // one sample only
  fake.Set(path, CounterType::kRate, 700, 0, 3 * kSecond);
  EXPECT_FALSE(collectCounterData(*q));
  EXPECT_DOUBLE_EQ(GetQueryCounterDouble(*q, path), 200);
  auto bad = getCounterHandleEx(*q, "\\Nope\\x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.Err().Message(),
            "getCounterHandle PdhAddEnglishCounter Failed " + std::to_string(kCstatusNoObject));
  EXPECT_EQ(GetQueryCounterDouble(*q, "\\Nope\\x"), 0);
}

std::atomic<std::int64_t> g_now_ms{0};
std::int64_t FakeNow() { return g_now_ms.load(); }
std::atomic<std::int64_t> g_int_steady_ms{0};
std::int64_t FakeIntSteady() { return g_int_steady_ms.load(); }

// Sixty seconds on the steady clock: a step of the wall clock (an hour forward, as a time
// correction might make) neither ages nor revives a value.
TEST(IntCache, ValuesLiveSixtySecondsOfTheSteadyClock) {
  g_now_ms = 1'760'000'000'000;
  g_int_steady_ms = 5'000'000;
  SetSysClockSource(FakeNow);
  SetCacheClockForTest(FakeIntSteady);
  PutIntValue("test.int", 42);
  g_now_ms += 3'600'000;
  g_int_steady_ms += 59'000;
  EXPECT_EQ(GetIntValue("test.int"), 42);
  g_now_ms -= 3'600'000;
  g_int_steady_ms += 2'000;  // 61 s old
  EXPECT_EQ(GetIntValue("test.int"), 0);
  EXPECT_EQ(GetIntValue("test.never"), 0);
  SetCacheClockForTest(nullptr);
  SetSysClockSource(nullptr);
}

TEST(RateCache, EntriesAreReplacedWhole) {
  SaveCache("test.any", std::string("one"));
  SaveCache("test.any", 2);
  auto v = LoadCache("test.any");
  ASSERT_TRUE(v);
  EXPECT_EQ(std::any_cast<int>(*v), 2);
  EXPECT_FALSE(LoadCache("test.missing"));
}

std::atomic<std::int64_t> g_steady_ms{0};
std::int64_t FakeSteady() { return g_steady_ms.load(); }

// Vanished containers' interfaces and mounts must not grow the cache for ever.
TEST(RateCache, EntriesUnusedForTenMinutesAreDropped) {
  g_steady_ms = 10'000'000'000'000;
  SetCacheClockForTest(FakeSteady);
  SaveCache("test.sweep.start", 0);  // a sweep now, so the next is a minute away
  std::size_t before = CacheSize();
  SaveCache("test.gone", 1);  // never used again
  SaveCache("test.kept", 2);
  for (int minute = 1; minute <= 10; ++minute) {
    g_steady_ms += 60'000;
    ASSERT_TRUE(LoadCache("test.kept")) << minute;  // read every minute
    SaveCache("test.tick", minute);
  }
  EXPECT_FALSE(LoadCache("test.gone"));
  EXPECT_FALSE(LoadCache("test.sweep.start"));
  EXPECT_TRUE(LoadCache("test.kept"));
  EXPECT_TRUE(LoadCache("test.tick"));
  EXPECT_LE(CacheSize(), before + 1);  // kept and tick in, gone and start out
  SetCacheClockForTest(nullptr);
}

// A run's counters come from one collection: the host's files are read once for all of them.
TEST(CollectQueryDoubles, OneCollectionForEveryPathWithRatesPerPath) {
  FakeCounters fake;
  const std::string a = "\\TCPv4\\Segments/sec#batch", b = "\\System\\Processor Queue Length#batch";
  fake.Set(a, CounterType::kRate, 100, 0, 0);
  fake.Set(b, CounterType::kRawCount, 4);
  auto first = CollectQueryDoubles({a, b, "\\Nope\\x"});
  EXPECT_EQ(fake.collects, 1);
  EXPECT_EQ(first, (std::vector<double>{0, 4, 0}));
  fake.Set(a, CounterType::kRate, 500, 0, 2 * kSecond);
  auto second = CollectQueryDoubles({a, b, "\\Nope\\x"});
  EXPECT_EQ(fake.collects, 2);
  EXPECT_EQ(second, (std::vector<double>{200, 4, 0}));
}

}  // namespace
}  // namespace ostrel::pdh
