/*
 * Returns the system's host name, or an empty string on failure; the last zeroed byte is never
 * offered to gethostname.
 */
#include <unistd.h>

#include <climits>

#include "platform/host_name.h"

namespace ostrel::platform {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {0};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

}  // namespace ostrel::platform
