#include "platform/system_commands.h"
#include "util/no_destructor.h"

namespace ostrel::platform {

// The nearest Linux programs to the Windows commands the server knows: the process list
// with each process's service unit, the service list, the interface configuration and the
// socket list.
const std::vector<BuiltinCommand>& BuiltinCommands() {
  static const NoDestructor<std::vector<BuiltinCommand>> commands(std::vector<BuiltinCommand>{
      {"tasklist /svc", "ps -eo pid,user,unit,args"},
      {"sc query", "systemctl list-units --type=service --no-pager"},
      {"ipconfig /all", "ip address show"},
      {"netstat -an", "ss -an"},
  });
  return *commands;
}

// Console programs write UTF-8 here.
std::string ConsoleCodePage() { return "utf-8"; }

}  // namespace ostrel::platform
