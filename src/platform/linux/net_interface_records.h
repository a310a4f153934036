// The interface records of a getifaddrs list.
#pragma once

#include <ifaddrs.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/net_interfaces.h"

namespace ostrel::platform::procfs {

// One record per interface, in index order. Old-style alias labels ("eth0:1", set with
// ifconfig) are addresses of their interface, not interfaces of their own: they are folded
// into it. `index_of` gives the system's index of an interface name.
std::vector<InterfaceRecord> InterfaceRecords(const ifaddrs* list,
                                              const std::function<std::uint32_t(const char*)>& index_of);

}  // namespace ostrel::platform::procfs
