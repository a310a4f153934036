#include "platform/stack_dump.h"

namespace ostrel::platform {

// Thread stacks of another thread need a debugger interface here; none is dumped yet.
std::string StackDump() { return "thread profile: total 0\n"; }

}  // namespace ostrel::platform
