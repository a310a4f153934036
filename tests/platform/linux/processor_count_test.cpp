#include "platform/processor_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <string>

namespace ostrel::platform {
namespace {

// The "cpuN" lines of /proc/stat: one per online processor.
int ProcStatProcessors() {
  std::ifstream in("/proc/stat");
  int n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.size() > 3 && line.compare(0, 3, "cpu") == 0 &&
        std::isdigit(static_cast<unsigned char>(line[3])))
      ++n;
  return n;
}

// As under `taskset -c 0`: this thread pinned to the first processor still counts the host's.
TEST(HostProcessorCount, PinnedToOneProcessorCountsTheHost) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &saved)) ++first;
  CPU_SET(first, &one);
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const int counted = HostProcessorCount();
  ::sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(counted, ProcStatProcessors());
  if (ProcStatProcessors() < 2) GTEST_SKIP() << "a one-processor host cannot tell the two apart";
}

}  // namespace
}  // namespace ostrel::platform
