// The account a process runs as.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::platform {

// "DOMAIN\account" on Windows, the user name on Linux (the uid in decimal when it has
// no name); empty when the process cannot be looked at.
std::string ProcessOwner(std::uint32_t pid);

}  // namespace ostrel::platform
