// Where the host counters read the kernel's files: "" (the host's own /proc and /sys), or a
// directory holding a saved copy (proc/stat, proc/self/mountinfo, sys/class/net/...) for
// benchmarks of big hosts.
#pragma once

#include <string>

namespace ostrel::platform::procfs {

void SetCounterFilesRoot(std::string root);

}  // namespace ostrel::platform::procfs
