// The system's own commands the collection server may ask for, and how their output is
// encoded.
#pragma once

#include <string>
#include <vector>

namespace ostrel::platform {

struct BuiltinCommand {
  std::string name;          // the name the server sends ("netstat -an")
  std::string command_line;  // what runs for it here, split at white space, no shell
};

// The four built-in commands, in the order the server lists them.
const std::vector<BuiltinCommand>& BuiltinCommands();

// The code page of console programs' output: "utf-8", or "cp" and the code page number
// ("cp949", "cp437").
std::string ConsoleCodePage();

}  // namespace ostrel::platform
