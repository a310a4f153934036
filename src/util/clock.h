// The agent's two clocks, in milliseconds since the Unix epoch, whole seconds only.
#pragma once

#include <cstdint>

namespace ostrel {

// The local clock.
std::int64_t SysNow();

// The server-aligned clock: SysNow plus the offset of the collection server's clock.
std::int64_t Now();

// The server clock's offset from the local clock in milliseconds (0 until time sync).
std::int64_t TimeDelta();
void SetTimeDelta(std::int64_t delta_ms);
void AddTimeDelta(std::int64_t delta_ms);

// Tests replace the local clock (milliseconds since the epoch); nullptr restores it.
using MillisSource = std::int64_t (*)();
void SetSysClockSource(MillisSource source);

}  // namespace ostrel
