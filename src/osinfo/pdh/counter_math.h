// How raw samples become a counter's value: the first reading of a rate needs a second
// sample, a count is its current value.
#pragma once

#include <cstdint>

#include "osinfo/pdh/pdh_types.h"

namespace ostrel::pdh {

// The value of a counter of `type` from the newer sample and, for the types that compare two
// samples, the older one (null when there is none: CStatus kCstatusInvalidData). A counter
// that went down between the samples (a 32-bit wrap, a re-created interface, a re-attached
// disk) counts as a fresh first reading: 0, never a huge or negative value. Percentages are
// capped at 100 unless the format has kFmtNoCap100. `frequency` is the counter's time base
// in ticks per second, used by the types that convert ticks to seconds.
PDH_FMT_COUNTERVALUE_DOUBLE CalculateCounter(platform::CounterType type, std::uint32_t format,
                                             const PDH_RAW_COUNTER& newer, const PDH_RAW_COUNTER* older,
                                             std::int64_t frequency = 0);

}  // namespace ostrel::pdh
