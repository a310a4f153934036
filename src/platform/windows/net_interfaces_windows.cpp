/*
 * Lists the host's network adapters with their hardware address and unicast IP addresses. One call
 * fills a buffer with a linked list of adapters, and each node is copied into a record of its own,
 * so the result does not depend on the buffer afterwards.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the socket headers first.
#include <iphlpapi.h>

#include <vector>

#include "platform/net_interfaces.h"
#include "platform/windows/adapters_addresses.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
Result<std::vector<InterfaceRecord>> ListNetInterfaces() {
  std::vector<unsigned char> buf;
  ULONG rc = ReadAdaptersAddresses(GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, buf);
  if (rc != NO_ERROR) return Error("GetAdaptersAddresses failed: " + std::to_string(rc));
  std::vector<InterfaceRecord> out;
  // The nodes and all they point to lie inside buf, which must stay unchanged during the walk.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    InterfaceRecord n;
    n.Index = a->IfIndex;
    n.Name = Narrow(a->FriendlyName);
    n.HardwareAddr.assign(a->PhysicalAddress, a->PhysicalAddress + a->PhysicalAddressLength);
    n.Loopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa) continue;
      if (sa->sa_family == AF_INET) {
        const auto* b =
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
        n.Addresses.push_back({std::vector<std::uint8_t>(b, b + 4), u->OnLinkPrefixLength});
      } else if (sa->sa_family == AF_INET6) {
        const auto* b =
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr);
        n.Addresses.push_back({std::vector<std::uint8_t>(b, b + 16), u->OnLinkPrefixLength});
      }
    }
    out.push_back(std::move(n));
  }
  return out;
}

}  // namespace ostrel::platform
