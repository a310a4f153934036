#include "platform/linux/wmi/host_identity_parsers.h"
#include "platform/wmi_classes.h"

namespace ostrel::platform {

Error QueryRows(std::vector<Win32_Processor>& out) {
  out.clear();
  auto text = linuxwmi::ReadSystemFile("/proc/cpuinfo");
  if (!text) return text.Err();
  out = linuxwmi::ParseCpuInfo(*text);
  return Error();
}

}  // namespace ostrel::platform
