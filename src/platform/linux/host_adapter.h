// Which interfaces are the host's network adapters: the ones a person would call so.
#pragma once

#include <string>
#include <string_view>

#include "platform/net_interfaces.h"

namespace ostrel::platform::procfs {

// The driver the interface reports (ETHTOOL_GDRVINFO): "veth", "bridge", "bonding",
// "e1000e"...; empty when it reports none. Asked in the calling thread's network namespace.
std::string LinkDriver(const std::string& name);

// A host adapter: physical interfaces, bonds, VLANs, bridges and tunnels with an address a
// peer can reach. Left out: the loopback, either end of a veth pair (each container adds
// one on a container host) and interfaces whose only addresses are link-local
// (169.254.0.0/16, fe80::/10), which every interface that is up gets by itself.
bool IsHostAdapter(const InterfaceRecord& interface, std::string_view driver);

}  // namespace ostrel::platform::procfs
