// User names of uids, remembered once looked up.
#pragma once

#include <cstdint>
#include <string>

namespace ostrel::platform::procfs {

// The account name, or the uid in decimal when it has none (as ps shows it).
std::string UserName(std::uint32_t uid);

}  // namespace ostrel::platform::procfs
