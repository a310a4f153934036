#include "agent/service/foreground.h"

#include <gtest/gtest.h>

namespace ostrel::service {
namespace {

TEST(Foreground, StartsTheWatchAndSenderThenBootsAndEndsWithStatus1WhenTheBootReturns) {
  std::vector<std::string> order;
  ForegroundDeps d;
  d.start_parent_watch = [&] { order.push_back("watch"); };
  d.start_heartbeat_sender = [&] { order.push_back("sender"); };
  d.boot = [&](boot::StopQueue& stop) {
    order.push_back("boot");
    EXPECT_EQ(stop.Capacity(), 0u);  // nothing can ever signal it
    EXPECT_FALSE(stop.TryPut(true));
  };
  // The boot returns only after a fault ended it: a supervisor must see a failure.
  EXPECT_EQ(RunForeground(d), 1);
  EXPECT_EQ(order, (std::vector<std::string>{"watch", "sender", "boot"}));
}

}  // namespace
}  // namespace ostrel::service
