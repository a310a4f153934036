// Which systemd service units the service check reports, from what systemd lists: the
// units it has loaded (ListUnits) and the unit files installed (ListUnitFiles). Loaded
// units alone would drop stopped services nothing refers to and never show installed
// ones systemd has not loaded yet; "not-found" stubs (a name something refers to, with no
// unit file) are no services at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrel::platform {

// One row of ListUnits.
struct LoadedUnitRecord {
  std::string Id;  // "ssh.service"
  std::string LoadState;  // loaded, not-found, masked, error, ...
  std::string ActiveState;
  std::string SubState;
  std::string Path;  // the unit's object path
};

// One row of ListUnitFiles.
struct UnitFileRecord {
  std::string Path;   // "/lib/systemd/system/ssh.service"
  std::string State;  // enabled, disabled, static, masked, ...
};

// A service unit to report. Units systemd has not loaded have no Path: they are stopped
// and their file state comes from ListUnitFiles.
struct ServiceUnitRef {
  std::string Id;
  std::string Path;
  std::string FileState;

  bool operator==(const ServiceUnitRef&) const = default;
};

// The loaded ".service" units in systemd's order, "not-found" ones left out, then the
// installed ".service" files that are not loaded, in name order; template files
// ("getty@.service") are no services of their own and are left out.
std::vector<ServiceUnitRef> MergeServiceUnits(const std::vector<LoadedUnitRecord>& loaded,
                                              const std::vector<UnitFileRecord>& files);

// ExecMainCode as systemd reports it (the si_code of the main process's end).
inline constexpr std::int32_t kMainExited = 1;  // CLD_EXITED: ExecMainStatus is an exit status

// The exit code of a service's main process: its exit status when it exited, 0 when it
// was ended by a signal (the status then holds the signal number, which is no exit code).
std::uint32_t ServiceExitCode(std::int32_t exec_main_code, std::int32_t exec_main_status);

}  // namespace ostrel::platform
