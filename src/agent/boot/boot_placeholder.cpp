// Stand-in for the agent's boot until the real one is linked in: it logs that it runs
// and waits for the stop request.
#include <chrono>
#include <thread>

#include "agent/boot/boot.h"
#include "util/log.h"

namespace ostrel::boot {

void BootWindowsService(StopQueue& stopQueue) {
  log::Info("AgentBoot.BootWindowsService placeholder: no agent body is linked in");
  while (!stopQueue.TryTake()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  log::Info("AgentBoot.BootWindowsService stop signal received");
}

}  // namespace ostrel::boot
