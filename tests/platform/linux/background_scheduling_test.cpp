#include "platform/background_scheduling.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace ostrel::platform {
namespace {

// The call is made once on the main thread; every loop started afterwards must run as
// background work too, including the threads those loops start.
TEST(BackgroundScheduling, ThreadsStartedAfterTheCallInheritIt) {
  int caller = -1, started_later = -1, started_by_that = -1;
  std::thread first([&] {  // the test program's own threads stay as they are
    ScheduleAsBackgroundWork();
    caller = ::sched_getscheduler(0);
    std::thread second([&] {
      started_later = ::sched_getscheduler(0);
      std::thread third([&] { started_by_that = ::sched_getscheduler(0); });
      third.join();
    });
    second.join();
  });
  first.join();
  EXPECT_EQ(caller, SCHED_BATCH);
  EXPECT_EQ(started_later, SCHED_BATCH);
  EXPECT_EQ(started_by_that, SCHED_BATCH);
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
}

}  // namespace
}  // namespace ostrel::platform
