// Small facts about the host that the agent reports when it introduces itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lang/value/map_value.h"
#include "platform/net_interfaces.h"
#include "util/result.h"

namespace ostrel::osinfo {

// "<Caption> <Version>" of the last operating-system row; empty on error.
std::string GetOsRelease();
// Name of the last processor row; empty on error or without rows.
std::string GetCPUType();
// The number of processor rows (physical packages); 0 on error.
int GetCPUSocket();
// Total physical memory in bytes; 0 on error.
std::uint64_t GetMemorySize();
// Each IPv4 address with a mask -> "network:<address under its class mask>/<bits>";
// null when the interface list cannot be read.
std::shared_ptr<MapValue> GetNicDetail();
// Always 0 and the error "Not Implemented".
Result<std::int64_t> GetOpenFileDescriptorCount();

// The map of GetNicDetail for a given interface list.
std::shared_ptr<MapValue> NicDetailOf(const std::vector<platform::InterfaceRecord>& interfaces);
// "network:10.0.0.0/8": the class default mask (8 bits below 128, 16 below 192, else 24),
// whatever the interface's own prefix.
std::string ClassDefaultNetwork(const std::array<std::uint8_t, 4>& ip);

}  // namespace ostrel::osinfo
