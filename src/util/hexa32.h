// The hexa32 number text: a signed 64-bit integer in base 32 behind a one-letter
// sign ("x" positive, "z" negative), or a plain 32-bit decimal. Access keys are
// made of these pieces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ostrel::hexa32 {

// "x1v" is 63, "z1v" is -63, "z8000000000000" is the smallest 64-bit integer,
// anything else is a decimal in the signed 32-bit range. Never fails: a
// malformed text (or a base-32 magnitude above 2^63-1) gives 0.
std::int64_t ToLong32(std::string_view text);

// The canonical text of any 64-bit integer: "x" or "z" followed by lower-case
// base-32 digits ('0'-'9', 'a'-'v'); 0 is "x0". ToLong32 gives the value back.
std::string ToString32(std::int64_t value);

}  // namespace ostrel::hexa32
