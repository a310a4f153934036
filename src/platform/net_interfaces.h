// The host's network interfaces with their hardware and IP addresses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

struct InterfaceRecordAddress {
  std::vector<std::uint8_t> Addr;  // 4 bytes (IPv4) or 16 (IPv6), network order
  int PrefixLength = -1;           // -1: no mask
};

struct InterfaceRecord {
  std::uint32_t Index = 0;  // the system's interface index
  std::string Name;
  std::vector<std::uint8_t> HardwareAddr;  // empty when the interface has none
  bool Loopback = false;
  std::vector<InterfaceRecordAddress> Addresses;  // in the system's order
};

Result<std::vector<InterfaceRecord>> ListNetInterfaces();

// The interface's IPv4 addresses as numbers (host order), in the system's order.
inline std::vector<std::uint32_t> IPv4Numbers(const InterfaceRecord& n) {
  std::vector<std::uint32_t> out;
  for (const auto& a : n.Addresses) {
    if (a.Addr.size() != 4) continue;
    out.push_back((std::uint32_t{a.Addr[0]} << 24) | (std::uint32_t{a.Addr[1]} << 16) |
                  (std::uint32_t{a.Addr[2]} << 8) | a.Addr[3]);
  }
  return out;
}

}  // namespace ostrel::platform
