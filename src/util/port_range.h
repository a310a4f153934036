// The TCP ports a target may name. The socket calls would silently wrap a larger number
// into range (65546 becomes 10), so a port outside 1..65535 is refused, never dialled.
#pragma once

#include <cstdint>

namespace ostrel {

inline constexpr std::int64_t kMaxPort = 65535;

inline constexpr bool IsValidPort(std::int64_t port) { return port >= 1 && port <= kMaxPort; }

}  // namespace ostrel
