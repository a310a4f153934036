#include "platform/host_facts.h"

namespace ostrel::platform {

// The server expects these two texts from Windows agents.
std::string OsArch() { return "386"; }
std::string OsName() { return "windows"; }

}  // namespace ostrel::platform
