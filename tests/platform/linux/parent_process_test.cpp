// Waiting on another process's end.
#include "platform/parent_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace ostrel::platform {
namespace {

TEST(WaitForProcessExit, ReturnsWhenTheProcessEndsAndFailsForNoProcess) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::usleep(100'000);
    ::_exit(0);
  }
  // Far longer than the child lives: the wait ends with the child, not with the time-out.
  EXPECT_TRUE(WaitForProcessExit(child, std::chrono::minutes(10)));
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, WNOHANG), child);
  EXPECT_FALSE(WaitForProcessExit(child, std::chrono::minutes(10)));  // reaped: no such process
}

}  // namespace
}  // namespace ostrel::platform
