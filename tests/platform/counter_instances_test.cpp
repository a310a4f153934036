/*
 * Checks the two steps that turn a wildcard counter path into concrete ones. SplitCounterPath cuts
 * a path into object, instance and counter, and InstancePaths puts listed instance names back
 * between the other two parts. The second test passes the result of the first step on to the
 * second, so it stops at its ASSERT when the split fails. The instance names are literals, so no
 * counters of the host are involved.
 */
#include "platform/counter_instances.h"

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

struct SplitCase {
  const char* path;
  // When false, only the missing result is checked and the three strings below are not compared.
  bool ok;
  const char* object;
  // Empty for a path without parentheses; "*" comes through as an ordinary instance.
  const char* instance;
  const char* counter;
};

TEST(CounterInstances, PathsSplitIntoObjectInstanceAndCounter) {
  const SplitCase cases[] = {
      {"\\W3SVC_W3WP(*)\\Requests / Sec", true, "W3SVC_W3WP", "*", "Requests / Sec"},
      {"\\TCPv4\\Segments/sec", true, "TCPv4", "", "Segments/sec"},
      {"\\Process(svchost#2)\\% Processor Time", true, "Process", "svchost#2", "% Processor Time"},
      {"\\.NET CLR Exceptions(*)\\# of Exceps Thrown / sec", true, ".NET CLR Exceptions", "*",
       "# of Exceps Thrown / sec"},
      {"\\Thread(app/3)\\Context Switches/sec", true, "Thread", "app/3", "Context Switches/sec"},
      {"\\\\host\\TCPv4\\Segments/sec", false, "", "", ""},  // a machine name: not ours to read
      {"\\TCPv4", false, "", "", ""},
      {"\\TCPv4\\", false, "", "", ""},
      {"\\(x)\\Counter", false, "", "", ""},
      {"\\Object(x\\Counter", false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    auto parts = SplitCounterPath(c.path);
    ASSERT_EQ(parts.has_value(), c.ok) << c.path;
    if (!parts) continue;
    EXPECT_EQ(parts->object, c.object) << c.path;
    EXPECT_EQ(parts->instance, c.instance) << c.path;
    EXPECT_EQ(parts->counter, c.counter) << c.path;
  }
}

// The names as a host whose object and counter names are German lists them: instance names
// are never translated, and the paths keep the English object and counter.
TEST(CounterInstances, RepeatedNamesBecomeNumberedInstances) {
  auto wildcard = SplitCounterPath("\\W3SVC_W3WP(*)\\Requests / Sec");
  ASSERT_TRUE(wildcard);
  // Six names give five paths in the order of the list. The empty name yields no path and uses up
  // no number: the w3wp after it is still #2.
  EXPECT_EQ(InstancePaths(*wildcard, {"1234_DefaultAppPool", "_Total", "w3wp", "w3wp", "", "w3wp"}),
            (std::vector<std::string>{"\\W3SVC_W3WP(1234_DefaultAppPool)\\Requests / Sec",
                                      "\\W3SVC_W3WP(_Total)\\Requests / Sec", "\\W3SVC_W3WP(w3wp)\\Requests / Sec",
                                      "\\W3SVC_W3WP(w3wp#1)\\Requests / Sec",
                                      "\\W3SVC_W3WP(w3wp#2)\\Requests / Sec"}));
  // Without instances the wildcard path itself is not handed back either.
  EXPECT_TRUE(InstancePaths(*wildcard, {}).empty());
}

}  // namespace
}  // namespace ostrel::platform
