// A text dump of the agent's own thread stacks in the grouped form: a title line, then
// per distinct stack a line "<count> @ <addresses>" and one line per frame
// "# <address> <function+offset> <location>", groups separated by an empty line.
#pragma once

#include <string>

namespace ostrel::platform {

std::string StackDump();

}  // namespace ostrel::platform
