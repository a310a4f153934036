// How a service of the agent becomes a systemd unit.
#pragma once

#include <string>

#include "platform/service_manager.h"
#include "util/result.h"

namespace ostrel::platform {

// The unit name of a service: lower case, every character outside [a-z0-9_.-] a dash,
// ".service" appended ("Ostrel Dazez" -> "ostrel-dazez.service").
std::string SystemdUnitName(const std::string& service_name);

// The unit file text; fails for an executable path that a unit file cannot hold.
Result<std::string> SystemdUnitText(const std::string& service_name, const ServiceConfig& config);

// Whether systemd started this process for a unit: it has the unit's invocation id and
// its parent process (by name) is systemd.
bool StartedBySystemd(const char* invocation_id, const std::string& parent_name);

// $OSTREL_SYSTEMD_UNIT_DIR, or /etc/systemd/system.
std::string SystemdUnitDir();
// $OSTREL_SYSTEMCTL, or the system's systemctl.
std::string SystemctlPath();

}  // namespace ostrel::platform
