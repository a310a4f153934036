// Foreground mode: the agent in this process, beside the parent watch and the heartbeat
// sender of a supervised child.
#pragma once

#include <functional>

#include "agent/boot/boot.h"

namespace ostrel::service {

struct ForegroundDeps {
  std::function<void()> start_parent_watch;
  std::function<void()> start_heartbeat_sender;
  std::function<void(boot::StopQueue&)> boot;
};

ForegroundDeps HostForeground();

// Runs the boot on the calling thread with a stop queue that nothing signals. The boot
// returns only when a fault ended it: the result is then the process's exit status 1, so
// that a supervisor can tell it from a clean exit.
int RunForeground(const ForegroundDeps& deps);

}  // namespace ostrel::service
