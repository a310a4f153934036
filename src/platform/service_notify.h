// Messages to the service manager that started this process: systemd's notification
// socket (READY=1, WATCHDOG=1, STATUS=...). Nothing is sent where no manager listens
// (no NOTIFY_SOCKET, and on Windows, whose service manager takes the status reports).
#pragma once

#include <chrono>
#include <string>

namespace ostrel::platform {

// Sends one message ("READY=1", "STATUS=child pid 42 healthy"); failures are dropped.
void NotifyServiceManager(const std::string& state);

// How often the manager expects WATCHDOG=1 (WatchdogSec=); zero when it does not watch.
std::chrono::milliseconds ServiceWatchdogInterval();

}  // namespace ostrel::platform
