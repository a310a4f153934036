// Facts about the running process.
#pragma once

namespace ostrel {

// The agent's process id.
int GetPid();

}  // namespace ostrel
