/*
 * Builds the single operating-system row from uname, the boot time in /proc/stat and the
 * os-release text. The first two must succeed; the last is optional.
 */
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/wmi/host_identity_parsers.h"
#include "platform/wmi_classes.h"

namespace ostrel::platform {

Error QueryRows(std::vector<Win32_OperatingSystem>& out) {
  out.clear();
  utsname names{};
  if (::uname(&names) != 0) return Error(std::string("uname: ") + std::strerror(errno));
  auto stat = linuxwmi::ReadSystemFile("/proc/stat");
  if (!stat) return stat.Err();
  auto boot = linuxwmi::ParseBootTime(*stat);
  if (!boot) return boot.Err();
  auto release = linuxwmi::ReadSystemFile("/etc/os-release");
  // /etc/os-release is tried first; if neither file opens, the empty text yields the caption
  // "Linux".
  if (!release) release = linuxwmi::ReadSystemFile("/usr/lib/os-release");
  Win32_OperatingSystem row;
  row.Version = names.release;
  row.Caption = linuxwmi::OsReleasePrettyName(release ? *release : std::string());
  // Seconds to milliseconds since the epoch.
  row.LastBootUpTime = *boot * 1000;
  out.push_back(std::move(row));
  return Error();
}

}  // namespace ostrel::platform
