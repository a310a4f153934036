// Rows of the management classes the 5- and 20-second tasks read, filled from native
// calls instead of WMI queries (much cheaper per run): processes from the kernel's process
// list, logical disks from the volume calls, adapters from the IP helper. WMI keeps the
// inventory classes.
#pragma once

#include <vector>

#include "platform/adapter_counters.h"
#include "platform/wmi_classes.h"
#include "util/result.h"

namespace ostrel::platform {

Error NativeProcessRows(std::vector<Win32_Process>& out);
Error NativeLogicalDiskRows(std::vector<Win32_LogicalDisk>& out);
// The interface table's rows (GetIfTable2), hardware interfaces first.
Error NativeAdapterRows(std::vector<AdapterRow>& out);
// The adapters with IP enabled (GetAdaptersAddresses), as the management class lists them
// with "IPEnabled = TRUE": IPv4 or IPv6 bound, neither the loopback nor a tunnel.
Error NativeAdapterConfigurationRows(std::vector<Win32_NetworkAdapterConfiguration>& out);

}  // namespace ostrel::platform
