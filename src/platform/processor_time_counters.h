// The processor time counters ("\Processor(_Total)\% User Time" and friends) from the
// processor times Windows reports natively, so that the 5-second base task needs no
// counter library for them. Kept apart from the system call so that recorded times test it
// on any host.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/counters.h"

namespace ostrel::platform {

// One processor's times in 100-ns ticks, as the kernel reports them: the kernel time
// includes the idle time.
struct ProcessorTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

// True for "\Processor(<instance>)\<counter>" where the counter is % User Time,
// % Privileged Time, % Idle Time or % Processor Time (any letter case).
bool IsProcessorTimePath(std::string_view path);

// The sample of such a path from the times of every processor (instance "_Total" sums
// them, "N" is processor N): a share of the processors' whole time (kPercentOfBase).
// An instance that names no processor gives kCounterNoInstance; a path that is not a
// processor time counter gives kCounterNoCounter.
CounterSample ProcessorTimeSample(std::string_view path, const std::vector<ProcessorTimes>& cpus,
                                  std::int64_t timestamp);

}  // namespace ostrel::platform
