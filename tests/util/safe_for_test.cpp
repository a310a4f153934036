/*
 * Tests the wrappers that run the named steps of the program. Safe runs a step once and records
 * its duration under its name, and SafeFor repeats a step until AllOff is set. A lookup table can
 * switch single names off, which replaces the step by a pause. These settings and the recorded
 * times are global, so the fixture resets them around each test.
 */
#include "util/safe_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace ostrel {
namespace {

class SafeForTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    AllOff = false;
    SetOnOffLookup({});
    ResetPerfMap();
  }
};

TEST_F(SafeForTest, SafeRunsTheStepAndRecordsItsDuration) {
  int runs = 0;
  Safe("taskbase", [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  PerfMap perf = ResetPerfMap();
  ASSERT_EQ(perf.count("taskbase"), 1u);
  EXPECT_GE(perf["taskbase"], 0);
  // ResetPerfMap hands out the recorded times and empties the map, so a second call finds nothing.
  EXPECT_TRUE(ResetPerfMap().empty());
}

TEST_F(SafeForTest, ASwitchedOffStepPausesInsteadAndStillReportsATime) {
  SetOnOffLookup({{"countermanager.poll", false}, {"taskbase", true}});
  int runs = 0;
  Safe("countermanager.poll", [&] { ++runs; });
  Safe("taskbase", [&] { ++runs; });
  EXPECT_EQ(runs, 1);
  PerfMap perf = ResetPerfMap();
  ASSERT_EQ(perf.count("countermanager.poll"), 1u);
  EXPECT_GE(perf["countermanager.poll"], OffSleepTime * 1000);  // the pause took its place
}

TEST_F(SafeForTest, AllOffSkipsEveryStep) {
  AllOff = true;
  int runs = 0;
  Safe("taskdisk", [&] { ++runs; });
  EXPECT_EQ(runs, 0);
}

TEST_F(SafeForTest, AFaultOfAStepPassesOnAfterItsTimeIsRecorded) {
  EXPECT_THROW(Safe("control.process", [] { throw std::runtime_error("bad request"); }), std::runtime_error);
  // The duration is recorded even when the step throws, before the exception reaches the caller.
  EXPECT_EQ(ResetPerfMap().count("control.process"), 1u);
}

TEST_F(SafeForTest, SafeForLoopsUntilAllOff) {
  int runs = 0;
  SafeFor("keepAliveSender", [&] {
    // The flag is set during the third run and ends the loop before a fourth.
    if (++runs == 3) AllOff = true;
  });
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(ResetPerfMap().count("keepAliveSender"), 1u);
}

TEST_F(SafeForTest, ASwitchedOffLoopIdlesUntilAllOff) {
  SetOnOffLookup({{"listenChild", false}});
  std::atomic<int> runs{0};
  std::jthread loop([&] { SafeFor("listenChild", [&] { ++runs; }); });
  // Five pauses long, so that the loop has time to come round several times while switched off.
  std::this_thread::sleep_for(std::chrono::milliseconds(5 * OffSleepTime));
  // Must come before the join, since nothing else ends the loop.
  AllOff = true;
  loop.join();
  EXPECT_EQ(runs, 0);
  // Unlike Safe, an idle loop records no time for its pauses.
  EXPECT_EQ(ResetPerfMap().count("listenChild"), 0u);
}

TEST_F(SafeForTest, IsModuleOnDefaultsToOn) {
  SetOnOffLookup({{"tasknet", false}});
  EXPECT_FALSE(IsModuleOn("tasknet"));
  EXPECT_TRUE(IsModuleOn("taskproc"));
}

TEST_F(SafeForTest, LongDurationsSaturate) {
  // 2 to the power of 40 does not fit into a 32-bit int, so the largest such value is stored
  // instead of a wrapped one.
  RecordPerf("slow", std::int64_t{1} << 40);
  EXPECT_EQ(ResetPerfMap()["slow"], 2147483647);
}

}  // namespace
}  // namespace ostrel
