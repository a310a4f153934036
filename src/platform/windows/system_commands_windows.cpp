#include <windows.h>

#include <string>

#include "platform/system_commands.h"
#include "util/no_destructor.h"

namespace ostrel::platform {

const std::vector<BuiltinCommand>& BuiltinCommands() {
  static const NoDestructor<std::vector<BuiltinCommand>> commands(std::vector<BuiltinCommand>{
      {"tasklist /svc", "tasklist /svc"},
      {"sc query", "sc query"},
      {"ipconfig /all", "ipconfig /all"},
      {"netstat -an", "netstat -an"},
  });
  return *commands;
}

// The code page console programs write in (what "chcp" reports); the OEM code page when
// the agent has no console, as when it runs as a service.
std::string ConsoleCodePage() {
  UINT cp = ::GetConsoleOutputCP();
  if (cp == 0) cp = ::GetOEMCP();
  if (cp == 0) return "cp949";
  return "cp" + std::to_string(cp);
}

}  // namespace ostrel::platform
