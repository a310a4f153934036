/*
 * Checks whole-second time and the server offset against a fake millisecond source, which the
 * fixture swaps in and then removes together with the offset.
 */
#include "util/clock.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

std::int64_t g_fake_ms = 0;
std::int64_t FakeMillis() { return g_fake_ms; }

class ClockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetSysClockSource(&FakeMillis); }
  void TearDown() override {
    SetSysClockSource(nullptr);
    SetTimeDelta(0);
  }
};

TEST_F(ClockTest, SysNowDropsTheSubSecondPart) {
  g_fake_ms = 1709283907123;
  EXPECT_EQ(SysNow(), 1709283907000);
  g_fake_ms = 1709283907999;
  EXPECT_EQ(SysNow(), 1709283907000);  // same second, same value
  // Rounding goes down, not towards zero: -1 ms belongs to the second that starts at -1000.
  g_fake_ms = -1;
  EXPECT_EQ(SysNow(), -1000);
}

TEST_F(ClockTest, NowAddsTheServerOffset) {
  g_fake_ms = 1709283907500;
  EXPECT_EQ(Now(), 1709283907000);
  SetTimeDelta(-2500);
  // AddTimeDelta adds to the stored offset instead of replacing it, so -2500 + 500 leaves -2000.
  AddTimeDelta(500);
  EXPECT_EQ(TimeDelta(), -2000);
  EXPECT_EQ(Now(), 1709283905000);
}

TEST(Clock, TheRealClockGivesWholeSeconds) {
  std::int64_t now = SysNow();
  EXPECT_EQ(now % 1000, 0);
  EXPECT_GT(now, 1600000000000);
}

}  // namespace
}  // namespace ostrel
