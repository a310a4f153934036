/*
 * Lists the network adapters with their names, hardware addresses and unicast IP addresses. One
 * system call fills a raw buffer with linked records, which are then copied into NetInterface
 * values and sorted by index. The records point into the buffer, so it must not be resized or
 * freed before the copying is done. The Winsock headers come first because iphlpapi.h builds on
 * their socket address types.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format off
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/interface_list.h"

namespace ostrel::platform {
namespace {

std::string Narrow(const wchar_t* w) {
  if (!w) return "";
  int len = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  // With -1 as input length the count includes the terminating null: "Ethernet" gives 9 and a
  // string of 8. A count of 1 is an empty name, 0 a failed conversion.
  if (len <= 1) return "";
  std::string out(static_cast<std::size_t>(len - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, out.data(), len, nullptr, nullptr);
  return out;
}

}  // namespace

Result<std::vector<NetInterface>> ListInterfaces() {
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The call writes the size it needs back into size when the buffer is too small. Adapters can
  // appear between two calls, hence several tries, but no more than four.
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    rc = ::GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  if (rc != NO_ERROR) return Error("GetAdaptersAddresses failed: " + std::to_string(rc));
  std::vector<NetInterface> list;
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    NetInterface nic;
    nic.Name = Narrow(a->FriendlyName);
    nic.Index = static_cast<int>(a->IfIndex);
    for (ULONG i = 0; i < a->PhysicalAddressLength && i < 8; ++i) {
      char part[4];
      // Two hex digits and the null fit in part. Six bytes give a form like 00:1A:2B:3C:4D:5E.
      std::snprintf(part, sizeof part, "%02X", a->PhysicalAddress[i]);
      if (i) nic.HardwareAddress += ':';
      nic.HardwareAddress += part;
    }
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa) continue;
      InterfaceAddress addr;
      char text[INET6_ADDRSTRLEN] = {};
      if (sa->sa_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        addr.IsIPv4 = true;
        // sin_addr is in network byte order, so its bytes in memory are already the octets from
        // left to right.
        const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
        for (int k = 0; k < 4; ++k) addr.IPv4[static_cast<std::size_t>(k)] = b[k];
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
      } else if (sa->sa_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
      } else {
        // Other address families are left out, but the adapter itself stays in the list, even with
        // no addresses.
        continue;
      }
      addr.Text = text;
      addr.HasMask = true;
      addr.PrefixLength = u->OnLinkPrefixLength;
      nic.Addresses.push_back(std::move(addr));
    }
    list.push_back(std::move(nic));
  }
  // Stable, so adapters with equal indexes keep the order in which the system listed them.
  std::stable_sort(list.begin(), list.end(),
                   [](const NetInterface& a, const NetInterface& b) { return a.Index < b.Index; });
  return list;
}

}  // namespace ostrel::platform
