// The host's network interfaces with their addresses and network masks.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

struct InterfaceAddress {
  bool IsIPv4 = false;
  std::array<std::uint8_t, 4> IPv4{};  // the address's bytes, most significant first (IPv4 only)
  std::string Text;                    // "10.1.2.3", "fe80::1"
  bool HasMask = false;                // the address carries a network mask
  int PrefixLength = 0;                // bits set in the mask
};

struct NetInterface {
  std::string Name;
  int Index = 0;
  std::string HardwareAddress;  // upper-case colon pairs; empty when the interface has none
  bool AddressesOk = true;      // false when the interface's addresses could not be read
  std::vector<InterfaceAddress> Addresses;
};

// Every interface, in the order the system lists them (by index).
Result<std::vector<NetInterface>> ListInterfaces();

}  // namespace ostrel::platform
