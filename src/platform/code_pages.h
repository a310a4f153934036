// The resident pages of the agent's own program file: its code and read-only data.
#pragma once

#include <cstdint>

namespace ostrel::platform {

// Takes the pages of the program's code and read-only data out of the agent's resident
// set. They are clean pages of the executable file: what the agent still runs is mapped
// again from the page cache at its next touch, while start-up code, which ran once, stays
// out. Writable and relocated data are never touched. Returns the bytes of the ranges
// given back.
std::uint64_t ReleaseProgramCodePages();

}  // namespace ostrel::platform
