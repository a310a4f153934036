#include <sched.h>

#include "platform/background_scheduling.h"

namespace ostrel::platform {

// SCHED_BATCH: the same fair share and nice level as SCHED_OTHER, but a waking thread
// waits for the running one's slice instead of preempting it. Any process may choose it.
// Programs the agent starts inherit it too.
void ScheduleAsBackgroundWork() {
  sched_param param{};
  param.sched_priority = 0;
  (void)::sched_setscheduler(0, SCHED_BATCH, &param);
}

}  // namespace ostrel::platform
