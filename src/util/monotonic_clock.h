// The agent's monotonic clock: what waits, schedules and measures run on, so that a step
// of the system time moves none of them.
#pragma once

#include <cstdint>

namespace ostrel {

// Milliseconds from an arbitrary start.
std::int64_t MonotonicNow();

// Tests replace the clock; nullptr restores it.
using MonotonicSource = std::int64_t (*)();
void SetMonotonicClockSource(MonotonicSource source);

}  // namespace ostrel
