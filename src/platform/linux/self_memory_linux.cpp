/*
 * Reports this process's resident memory by scanning its status file for the VmRSS line. A missing
 * line or a unit other than kB is an error, not a zero.
 */
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/self_memory.h"

namespace ostrel::platform {

Result<std::uint64_t> SelfResidentBytes() {
  std::ifstream in("/proc/self/status");
  if (!in) return Error(std::string("open /proc/self/status: ") + std::strerror(errno));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) != 0) continue;
    std::istringstream fields(line.substr(6));
    std::uint64_t kb = 0;
    std::string unit;
    if (!(fields >> kb >> unit) || unit != "kB") return Error("unexpected VmRSS line: " + line);
    // The kernel's kB is 1024 bytes: 2048 kB gives 2097152.
    return kb * 1024;
  }
  return Error("VmRSS not found in /proc/self/status");
}

}  // namespace ostrel::platform
