/*
 * Checks that the reported memory use follows memory the process really touches, and that the pid
 * stays the same between calls.
 */
#include "util/self_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "util/sys.h"

namespace ostrel {
namespace {

TEST(SelfInfo, ResidentMemoryGrowsWithTouchedMemory) {
  auto before = GetSelfMemoryUsage();
  ASSERT_TRUE(before.Ok()) << before.Err().Message();
  EXPECT_GT(*before, 0u);
  std::vector<char> block(64 << 20);
  std::memset(block.data(), 1, block.size());
  auto after = GetSelfMemoryUsage();
  ASSERT_TRUE(after.Ok());
  // Only half of the 64 MiB block is demanded, which leaves room for other pages being released
  // meanwhile.
  EXPECT_GE(*after, *before + (32u << 20));
  EXPECT_EQ(block[12345], 1);
}

TEST(SelfInfo, PidIsPositiveAndStable) {
  EXPECT_GT(GetPid(), 0);
  EXPECT_EQ(GetPid(), GetPid());
}

}  // namespace
}  // namespace ostrel
