// A security descriptor that admits only the account this process runs as and SYSTEM:
// for the heartbeat pipe and the child's output file.
#pragma once

#include <windows.h>

#include "util/result.h"

namespace ostrel::platform {

class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity() = default;
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  ~OwnerOnlySecurity();

  // Builds the descriptor from this process's token.
  Error Build();
  // Attributes that use the descriptor; handles are inherited when inherit is true.
  SECURITY_ATTRIBUTES Attributes(bool inherit);

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace ostrel::platform
