/*
 * Copies the process environment into strings, one per entry; a null environ gives an empty list.
 */
#include <unistd.h>

#include "platform/environment.h"

namespace ostrel::platform {

std::vector<std::string> EnvironmentEntries() {
  std::vector<std::string> out;
  for (char** entry = ::environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

}  // namespace ostrel::platform
