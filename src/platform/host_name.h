// The name of this computer as the operating system reports it.
#pragma once

#include <string>

namespace ostrel::platform {

// Empty when the system does not tell.
std::string HostName();

}  // namespace ostrel::platform
