#include "platform/background_scheduling.h"

namespace ostrel::platform {

// Windows has no per-thread switch between preempting and waiting at wake-up short of a
// lower priority, which would let a busy host starve the agent's heartbeat: the threads
// keep the priority the service manager gave them.
void ScheduleAsBackgroundWork() {}

}  // namespace ostrel::platform
