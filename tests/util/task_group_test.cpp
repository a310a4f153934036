#include "util/task_group.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

namespace ostrel {
namespace {

// A long run of short tasks holds only the threads still working: finished ones are
// joined as new ones start, not all at the end.
TEST(TaskGroup, FinishedThreadsAreJoinedAsNewOnesStart) {
  TaskGroup group;
  std::size_t most = 0;
  for (int i = 0; i < 200; ++i) {
    std::promise<void> ended;
    auto ending = ended.get_future();
    group.Start([&ended] { ended.set_value(); });
    ending.wait();
    most = std::max(most, group.Held());
  }
  // A thread that has set its promise may still be a few steps from done (several of them
  // on a loaded machine or under a sanitizer); threads never joined would reach 200.
  EXPECT_LE(most, 16u);
}

TEST(TaskGroup, WaitJoinsEveryThread) {
  std::atomic<int> ran{0};
  {
    TaskGroup group;
    for (int i = 0; i < 20; ++i) group.Start([&] { ++ran; });
    group.Wait();
    EXPECT_EQ(ran.load(), 20);
    EXPECT_EQ(group.Held(), 0u);
    group.Start([&] { ++ran; });
  }  // the destructor waits too
  EXPECT_EQ(ran.load(), 21);
}

}  // namespace
}  // namespace ostrel
