// Names the calling thread, so that `top -H`, /proc/PID/task/*/comm and a debugger
// tell the agent's background loops apart.
#pragma once

#include <string_view>

namespace ostrel::platform {

// Linux keeps the first 15 bytes of the name. A name the system refuses is ignored:
// naming is a help for people, never a reason for a loop not to run.
void NameThisThread(std::string_view name);

}  // namespace ostrel::platform
