/*
 * Maps uname's machine names to amd64, arm64 and 386, passing others through unchanged; a failed
 * uname gives an empty string.
 */
#include <sys/utsname.h>

#include "platform/host_facts.h"

namespace ostrel::platform {

std::string OsArch() {
  utsname u{};
  if (uname(&u) != 0) return "";
  std::string m = u.machine;
  if (m == "x86_64") return "amd64";
  if (m == "aarch64") return "arm64";
  if (m == "i386" || m == "i686") return "386";
  return m;
}

std::string OsName() { return "linux"; }

}  // namespace ostrel::platform
