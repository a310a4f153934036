/*
 * Reduces WMI rows and the interface list to plain strings, numbers and a map for the agent's
 * description of its host. A failed query or listing becomes an empty string, 0 or null, so its
 * cause does not reach the caller. The descriptor count reads nothing and returns an error.
 */
#include "osinfo/os_identity.h"

#include "osinfo/wmi/wmi.h"

namespace ostrel::osinfo {
namespace {

template <typename Record>
Error QueryAll(std::vector<Record>& rows) {
  return wmi::Query(wmi::CreateQuery<Record>(""), rows);
}

}  // namespace

std::string GetOsRelease() {
  std::vector<platform::Win32_OperatingSystem> rows;
  // The Error tests true on failure; the check for rows must follow, since back() on an empty
  // vector is undefined.
  if (QueryAll(rows) || rows.empty()) return "";
  return rows.back().Caption + " " + rows.back().Version;
}

std::string GetCPUType() {
  std::vector<platform::Win32_Processor> rows;
  if (QueryAll(rows) || rows.empty()) return "";
  return rows.back().Name;
}

int GetCPUSocket() {
  std::vector<platform::Win32_Processor> rows;
  if (QueryAll(rows)) return 0;
  return static_cast<int>(rows.size());
}

std::uint64_t GetMemorySize() {
  std::vector<platform::Win32_ComputerSystem> rows;
  if (QueryAll(rows) || rows.empty()) return 0;
  return rows.back().TotalPhysicalMemory;
}

std::string ClassDefaultNetwork(const std::array<std::uint8_t, 4>& ip) {
  int bits = ip[0] < 128 ? 8 : (ip[0] < 192 ? 16 : 24);
  std::array<std::uint8_t, 4> net = ip;
  for (int i = bits / 8; i < 4; ++i) net[static_cast<std::size_t>(i)] = 0;
  return "network:" + std::to_string(net[0]) + "." + std::to_string(net[1]) + "." + std::to_string(net[2]) +
         "." + std::to_string(net[3]) + "/" + std::to_string(bits);
}

std::shared_ptr<MapValue> NicDetailOf(const std::vector<platform::InterfaceRecord>& interfaces) {
  auto map = std::make_shared<MapValue>();
  for (const auto& nic : interfaces) {
    for (const auto& addr : nic.Addresses) {
      // Skips addresses with a negative prefix length and those not four bytes long, such as IPv6.
      if (addr.PrefixLength < 0 || addr.Addr.size() != 4) continue;
      const std::array<std::uint8_t, 4> ip{addr.Addr[0], addr.Addr[1], addr.Addr[2], addr.Addr[3]};
      const std::string text = std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." +
                               std::to_string(ip[2]) + "." + std::to_string(ip[3]);
      map->PutString(text, ClassDefaultNetwork(ip));
    }
  }
  return map;
}

std::shared_ptr<MapValue> GetNicDetail() {
  auto list = platform::ListNetInterfaces();
  // Null means the listing failed; a list without usable addresses gives an empty map.
  if (!list) return nullptr;
  return NicDetailOf(*list);
}

Result<std::int64_t> GetOpenFileDescriptorCount() { return Error("Not Implemented"); }

}  // namespace ostrel::osinfo
