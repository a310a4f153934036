#include <cstdint>
#include <cstdlib>

#include "platform/linux/systemd_library.h"
#include "platform/service_notify.h"

namespace ostrel::platform {
namespace {

// libsystemd is loaded only for a process that a service manager listens to.
const SystemdApi* Api() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  if (!socket || !*socket) return nullptr;
  auto api = LoadSystemd();
  return api ? *api : nullptr;
}

}  // namespace

void NotifyServiceManager(const std::string& state) {
  if (const SystemdApi* api = Api()) (void)api->notify(0, state.c_str());
}

std::chrono::milliseconds ServiceWatchdogInterval() {
  const SystemdApi* api = Api();
  std::uint64_t usec = 0;
  if (!api || api->watchdog_enabled(0, &usec) <= 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(usec / 1000);
}

}  // namespace ostrel::platform
