// The process environment.
#pragma once

#include <string>
#include <vector>

namespace ostrel::platform {

// Every entry of the environment as "name=value", in the order the system lists them.
std::vector<std::string> EnvironmentEntries();

}  // namespace ostrel::platform
