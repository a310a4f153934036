// How a systemd service unit becomes a Win32_Service row.
#pragma once

#include <cstdint>
#include <string>

#include "platform/wmi_classes.h"

namespace ostrel::platform {

// The properties of one unit that the row is made from.
struct SystemdServiceUnit {
  std::string Id;             // "ssh.service"
  std::string ActiveState;    // active, reloading, inactive, failed, activating, deactivating, maintenance
  std::string SubState;       // running, exited, dead, auto-restart, ...
  std::string UnitFileState;  // enabled, static, disabled, masked, ... ("" when the unit has no file)
  std::uint32_t MainPID = 0;
  std::int32_t ExecMainCode = 0;  // how the main process ended: 1 exited, 2 killed, 3 dumped core
  std::int32_t ExecMainStatus = 0;
  bool CanStart = true;  // false when the unit refuses to be started by hand
};

// Name = Id; State "Running", "Stopped", "Start Pending" or "Stop Pending"; Status "OK", or
// "Degraded" when the unit failed; StartMode "Auto" (enabled), "Manual" (static, or disabled
// but startable by hand) or "Disabled" (masked, or disabled and not startable by hand);
// ProcessId = MainPID; ExitCode = ExecMainStatus when the main process exited, 0 when a
// signal ended it (the status is then the signal's number).
Win32_Service MapSystemdUnit(const SystemdServiceUnit& unit);

}  // namespace ostrel::platform
