/*
 * Fills the computer-system record with the memory total from /proc/meminfo; a failed read or
 * parse returns its error and leaves no row.
 */
#include "platform/linux/wmi/host_identity_parsers.h"
#include "platform/wmi_classes.h"

namespace ostrel::platform {

Error QueryRows(std::vector<Win32_ComputerSystem>& out) {
  out.clear();
  auto text = linuxwmi::ReadSystemFile("/proc/meminfo");
  if (!text) return text.Err();
  auto total = linuxwmi::ParseMemTotal(*text);
  if (!total) return total.Err();
  out.push_back(Win32_ComputerSystem{*total});
  return Error();
}

}  // namespace ostrel::platform
