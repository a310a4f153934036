// Win32_NetworkAdapterConfiguration: one row per host adapter (platform/linux/host_adapter.h):
// an interface with an address beyond link-local that is neither the loopback (Windows
// leaves out its loopback pseudo-adapter too) nor one end of a veth pair.
#include <cstdio>

#include "platform/linux/host_adapter.h"
#include "platform/net_interfaces.h"
#include "platform/wmi_classes.h"

namespace ostrel::platform {

Error QueryRows(std::vector<Win32_NetworkAdapterConfiguration>& out) {
  out.clear();
  auto list = ListNetInterfaces();
  if (!list) return list.Err();
  for (const auto& n : *list) {
    if (n.Loopback || n.Addresses.empty() || !procfs::IsHostAdapter(n, procfs::LinkDriver(n.Name))) continue;
    Win32_NetworkAdapterConfiguration row;
    row.Description = n.Name;
    row.InterfaceIndex = n.Index;
    row.IPv4 = IPv4Numbers(n);
    for (std::size_t i = 0; i < n.HardwareAddr.size(); ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", n.HardwareAddr[i]);
      row.MACAddress += hex;
    }
    out.push_back(std::move(row));
  }
  return Error();
}

}  // namespace ostrel::platform
