#include <windows.h>

#include "platform/host_name.h"

namespace ostrel::platform {

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {0};
  DWORD size = sizeof name;
  if (!::GetComputerNameA(name, &size)) return "";
  return std::string(name, size);
}

}  // namespace ostrel::platform
