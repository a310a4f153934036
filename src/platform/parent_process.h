// The id of the process that started this one.
#pragma once

#include <chrono>

#include "util/result.h"

namespace ostrel::platform {

// On Linux the parent changes when it ends (the child is handed to another process); on
// Windows it is the id recorded when this process was created.
Result<int> ParentProcessId();

// Blocks until the process ends or `max` passes. False when the process cannot be waited
// on (already gone, no such process, no support in the kernel): the caller then polls.
// Windows, where the parent id read above never changes: a process that has ended or
// cannot be opened is waited out for the whole of `max` (true), since polling could find
// nothing new.
bool WaitForProcessExit(int pid, std::chrono::milliseconds max);

}  // namespace ostrel::platform
