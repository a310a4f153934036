// Cryptographically strong random bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "util/result.h"

namespace ostrel::platform {

// Fills `out` with `len` random bytes from the system's secure generator.
Error RandomBytes(std::uint8_t* out, std::size_t len);

}  // namespace ostrel::platform
