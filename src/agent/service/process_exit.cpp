/*
 * Flushes all open C output streams, then exits without destructors or atexit handlers.
 */
#include "agent/service/process_exit.h"

#include <cstdio>
#include <cstdlib>

namespace ostrel::service {

void EndProcess(int status) {
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace ostrel::service
