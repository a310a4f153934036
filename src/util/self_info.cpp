/*
 * Forwards the resident memory query, with its error, to the platform layer.
 */
#include "util/self_info.h"

#include "platform/self_memory.h"

namespace ostrel {

Result<std::uint64_t> GetSelfMemoryUsage() { return platform::SelfResidentBytes(); }

}  // namespace ostrel
