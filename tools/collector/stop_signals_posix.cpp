// POSIX signal handling for the collector executable (Linux only, like the
// collector itself).
#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <ctime>

#include "collector/stop_signals.h"

namespace ostrel::collector {

std::jthread WatchStopSignals(BlockingQueue<int>& stop) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return std::jthread([&stop, set](std::stop_token token) {
    bool stopping = false;
    while (!token.stop_requested()) {
      timespec wait{0, 200 * 1000 * 1000};  // look at the stop request now and then
      int sig = sigtimedwait(&set, nullptr, &wait);
      if (sig <= 0) continue;
      if (stopping) std::_Exit(128 + sig);
      stopping = true;
      stop.TryPut(sig);
    }
  });
}

}  // namespace ostrel::collector
