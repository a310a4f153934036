#include <windows.h>

#include "platform/host_facts.h"

namespace ostrel::platform {

// The host's own architecture (a 32-bit agent on a 64-bit host still reports "amd64").
std::string OsArch() {
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "amd64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "arm64";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "386";
    case PROCESSOR_ARCHITECTURE_ARM:
      return "arm";
    default:
      return "386";
  }
}

std::string OsName() { return "windows"; }

}  // namespace ostrel::platform
