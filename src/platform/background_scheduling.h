// How the system schedules the agent's threads beside the host's own work.
#pragma once

namespace ostrel::platform {

// Called once at start, before other threads (they inherit it): the agent's threads run
// as background work that never preempts the host's running threads when they wake.
// Each of the agent's loops wakes, does a little and sleeps again; preempting whatever
// runs on that processor at every wake-up costs the host two context switches each
// time, and the agent nothing in accuracy to skip. The share of processor time is
// unchanged. A system that refuses is left as it is.
void ScheduleAsBackgroundWork();

}  // namespace ostrel::platform
