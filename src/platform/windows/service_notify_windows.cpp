#include "platform/service_notify.h"

namespace ostrel::platform {

// The service control manager takes the handler's status reports instead.
void NotifyServiceManager(const std::string&) {}

std::chrono::milliseconds ServiceWatchdogInterval() { return std::chrono::milliseconds(0); }

}  // namespace ostrel::platform
