/*
 * Builds the list of network interfaces from the chain that getifaddrs returns, where one
 * interface can appear in several nodes, such as one per address. ListInterfaces walks the chain
 * and merges nodes by name through Entry, so packet nodes fill in the hardware address and IPv4 or
 * IPv6 nodes append an address, with its prefix length where a mask is given. The finished list is
 * ordered by interface index.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/interface_list.h"

namespace ostrel::platform {
namespace {

struct IfAddrsDeleter {
  void operator()(ifaddrs* p) const { ::freeifaddrs(p); }
};

int MaskBits(const sockaddr* mask) {
  int bits = 0;
  if (mask->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(mask);
    bits = std::popcount(static_cast<std::uint32_t>(in->sin_addr.s_addr));
  } else if (mask->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(mask);
    for (unsigned char b : in6->sin6_addr.s6_addr) bits += std::popcount(static_cast<unsigned>(b));
  }
  return bits;
}

std::string HardwareText(const sockaddr_ll* ll) {
  std::string out;
  // sll_addr is declared with 8 bytes while sll_halen can state more, so the second bound keeps
  // the read inside the array.
  for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
    char part[4];
    std::snprintf(part, sizeof(part), "%02X", ll->sll_addr[i]);
    if (i) out += ':';
    out += part;
  }
  return out;
}

// The returned reference holds only until a later push_back moves the list, so ListInterfaces
// fetches it anew for each node.
NetInterface& Entry(std::vector<NetInterface>& list, const char* name) {
  for (auto& i : list)
    if (i.Name == name) return i;
  NetInterface n;
  n.Name = name;
  n.Index = static_cast<int>(::if_nametoindex(name));
  list.push_back(std::move(n));
  return list.back();
}

}  // namespace

Result<std::vector<NetInterface>> ListInterfaces() {
  ifaddrs* raw = nullptr;
  if (::getifaddrs(&raw) != 0) return Error(std::string("getifaddrs: ") + std::strerror(errno));
  std::unique_ptr<ifaddrs, IfAddrsDeleter> all(raw);
  std::vector<NetInterface> list;
  for (ifaddrs* a = raw; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    NetInterface& entry = Entry(list, a->ifa_name);
    // Entry has already run, so an interface without an address is still listed.
    if (!a->ifa_addr) continue;
    int family = a->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      entry.HardwareAddress = HardwareText(reinterpret_cast<const sockaddr_ll*>(a->ifa_addr));
      continue;
    }
    if (family != AF_INET && family != AF_INET6) continue;
    InterfaceAddress addr;
    char text[INET6_ADDRSTRLEN] = {};
    if (family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      addr.IsIPv4 = true;
      std::memcpy(addr.IPv4.data(), &in->sin_addr, 4);
      ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    } else {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
      ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    }
    addr.Text = text;
    if (a->ifa_netmask && a->ifa_netmask->sa_family == family) {
      addr.HasMask = true;
      addr.PrefixLength = MaskBits(a->ifa_netmask);
    }
    entry.Addresses.push_back(std::move(addr));
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const NetInterface& a, const NetInterface& b) { return a.Index < b.Index; });
  return list;
}

}  // namespace ostrel::platform
