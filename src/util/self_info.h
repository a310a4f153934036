// Facts about the agent process itself.
#pragma once

#include <cstdint>

#include "util/result.h"

namespace ostrel {

// The agent's resident memory (working set) in bytes.
Result<std::uint64_t> GetSelfMemoryUsage();

}  // namespace ostrel
