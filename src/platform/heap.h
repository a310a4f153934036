// The agent's own heap: what the allocator holds for it, giving free memory back to the
// operating system, and the allocator's report of the heap.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace ostrel::platform {

// Bytes the allocator has handed to the program and not yet had back.
Result<std::uint64_t> HeapBytesInUse();

// Returns the heap's free memory to the operating system, as far as the allocator can.
void ReleaseFreeHeap();

// Called once at start, before other threads: one heap for every thread. The agent's
// threads mostly sleep and allocate little, so per-thread heaps would only hold memory.
void UseOneHeapForAllThreads();

// Writes the allocator's report of the heap to path, created if needed with permission
// bits 0755 and written from its start. Only a file that cannot be opened is an error; a
// failure while writing the report is not reported.
Error WriteHeapProfile(const std::string& path);

}  // namespace ostrel::platform
