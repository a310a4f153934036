// Counter paths and adapter instance names.
#include "platform/linux/counter_path.h"

#include <gtest/gtest.h>

#include "agent/counter/task_net.h"
#include "platform/linux/net_instance_name.h"

namespace ostrel::platform::procfs {
namespace {

TEST(CounterPath, ObjectInstanceCounter) {
  auto p = ParseCounterPath("\\Processor(_Total)\\% User Time");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->object, "Processor");
  EXPECT_EQ(p->instance, "_Total");
  EXPECT_EQ(p->counter, "% User Time");
  auto q = ParseCounterPath("\\System\\Processor Queue Length");
  ASSERT_TRUE(q);
  // Without parentheses the instance is unset, not an empty string.
  EXPECT_FALSE(q->instance.has_value());
  auto d = ParseCounterPath("\\LogicalDisk(/mnt/a (b))\\% Disk Time");
  ASSERT_TRUE(d);
  // Cutting at the first closing parenthesis would give "/mnt/a (b"; formatting must restore the
  // same text.
  EXPECT_EQ(d->instance, "/mnt/a (b)");
  EXPECT_EQ(FormatCounterPath(*d), "\\LogicalDisk(/mnt/a (b))\\% Disk Time");
  // In order: empty, no leading backslash, no counter, a host name, a closing parenthesis without
  // an opening one, and an empty object.
  for (const char* bad :
       {"", "Processor\\x", "\\Processor", "\\\\host\\Processor\\x", "\\Proc)\\x", "\\(x)\\y"})
    EXPECT_FALSE(ParseCounterPath(bad).has_value()) << bad;
}

// The platform names adapter instances the way the network task expects them.
TEST(NetInstanceName, AgreesWithTheTaskRule) {
  // Compares with the task's own function, so changing one rule alone fails here.
  for (const char* name : {"eth0", "Intel(R) Ethernet #2", "eth0.100", "br-1a2b", "veth9:x", "wlp2s0", "a  b",
                           "tun@0", "Realtek PCIe GbE Family Controller"})
    EXPECT_EQ(NetInstanceName(name), counter::NicInstanceName(name)) << name;
  // Pins the rule itself, which the comparison above would miss if both functions changed alike.
  EXPECT_EQ(NetInstanceName("Intel(R) Ethernet #2"), "intel[r] ethernet _2");
  EXPECT_EQ(NetInstanceName("eth0.100"), "eth0_100");
}

}  // namespace
}  // namespace ostrel::platform::procfs
