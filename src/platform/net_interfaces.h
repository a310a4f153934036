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

}  // namespace ostrel::platform
