// Stand-in until the supervisor is linked in: the agent runs inside the service process,
// as it does with housekeeping switched off.
#include "agent/service/background_task.h"
#include "agent/supervise/daemonize.h"
#include "util/log.h"

namespace ostrel::supervise {

void Daemonize(std::shared_ptr<boot::StopQueue> stopQueue) {
  log::Info("ostrel.daemonize placeholder: running the agent in the service process");
  service::StartBackgroundTask("BootWindowsService", [stopQueue] { boot::BootWindowsService(*stopQueue); });
}

}  // namespace ostrel::supervise
