#include "platform/linux/wmi/host_identity_parsers.h"
#include "platform/wmi_classes.h"

namespace ostrel::platform {

Error QueryRows(std::vector<Win32_Processor>& out) {
  out.clear();
  auto text = linuxwmi::ReadSystemFile("/proc/cpuinfo");
  if (!text) return text.Err();
  // The device tree names the board where the kernel gives no processor name (NUL-ended).
  std::string board;
  if (auto model = linuxwmi::ReadSystemFile("/proc/device-tree/model")) board = model->c_str();
  out = linuxwmi::ParseCpuInfo(*text, board);
  return Error();
}

}  // namespace ostrel::platform
