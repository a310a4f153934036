// Memory use of the agent process itself.
#pragma once

#include <cstdint>

#include "util/result.h"

namespace ostrel::platform {

// Resident bytes (the working set) of this process.
Result<std::uint64_t> SelfResidentBytes();

}  // namespace ostrel::platform
