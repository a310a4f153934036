#include "platform/linux/service_unit_map.h"

#include "platform/linux/service_unit_set.h"

namespace ostrel::platform {
namespace {

std::string StateOf(const SystemdServiceUnit& u) {
  const std::string& a = u.ActiveState;
  if (a == "active" || a == "reloading") return "Running";
  // A unit waiting to be restarted is on its way up.
  if (a == "activating") return "Start Pending";
  if (a == "deactivating") return "Stop Pending";
  if (a == "inactive" || a == "failed" || a == "maintenance") return "Stopped";
  // An active state this table does not know yet: the sub-state tells whether it runs.
  return u.SubState == "running" ? "Running" : "Unknown";
}

std::string StartModeOf(const std::string& file_state, bool can_start) {
  if (file_state == "enabled" || file_state == "enabled-runtime" || file_state == "linked" ||
      file_state == "linked-runtime" || file_state == "alias") {
    return "Auto";
  }
  if (file_state == "masked" || file_state == "masked-runtime" || file_state == "bad") return "Disabled";
  if (file_state == "disabled") return can_start ? "Manual" : "Disabled";
  // static, indirect, generated, transient, or no unit file: started only when asked for.
  return "Manual";
}

}  // namespace

Win32_Service MapSystemdUnit(const SystemdServiceUnit& unit) {
  Win32_Service row;
  row.ExitCode = ServiceExitCode(unit.ExecMainCode, unit.ExecMainStatus);
  row.Name = unit.Id;
  row.ProcessId = unit.MainPID;
  row.StartMode = StartModeOf(unit.UnitFileState, unit.CanStart);
  row.State = StateOf(unit);
  row.Status = unit.ActiveState == "failed" ? "Degraded" : "OK";
  return row;
}

}  // namespace ostrel::platform
