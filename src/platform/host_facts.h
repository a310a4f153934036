// Facts about the host and the agent's build target.
#pragma once

#include <string>

namespace ostrel::platform {

// The processor architecture in the agent's naming ("amd64", "arm64", "386").
std::string OsArch();
// The operating system's name ("linux", "windows").
std::string OsName();

}  // namespace ostrel::platform
