#include "platform/system_commands.h"

namespace ostrel::platform {

// The nearest Linux programs to the Windows commands the server knows: the process list
// with each process's service unit, the service list, the interface configuration and the
// socket list.
const std::vector<BuiltinCommand>& BuiltinCommands() {
  static const std::vector<BuiltinCommand> commands = {
      {"tasklist /svc", "ps -eo pid,user,unit,args"},
      {"sc query", "systemctl list-units --type=service --no-pager"},
      {"ipconfig /all", "ip address show"},
      {"netstat -an", "ss -an"},
  };
  return commands;
}

// Console programs write UTF-8 here.
std::string ConsoleCodePage() { return "utf-8"; }

}  // namespace ostrel::platform
