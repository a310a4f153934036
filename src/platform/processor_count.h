// The number of logical processors of the host.
#pragma once

namespace ostrel::platform {

// The host's online logical processors, at least 1. Not the processors this process may
// run on: an agent pinned to one processor (taskset, a cgroup cpuset) still reports the
// host, and divides process times by the host's count.
int HostProcessorCount();

}  // namespace ostrel::platform
