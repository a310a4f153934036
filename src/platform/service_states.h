// The state of every service installed on the host, as Win32_Service rows: the service
// control manager on Windows, systemd's service units (over D-Bus) on Linux.
#pragma once

#include <vector>

#include "platform/wmi_classes.h"
#include "util/result.h"

namespace ostrel::platform {

// Every installed service in the manager's order. Fails, with nothing in `out`, when the
// manager cannot be reached (on Linux: no system bus, or systemd not on it).
Error ListServiceStates(std::vector<Win32_Service>& out);

}  // namespace ostrel::platform
