/*
 * Turns the system's address list into one record per interface and keeps the result for a short
 * while. ListNetInterfaces asks a shared RecentInterfaceList, which calls ReadNetInterfaces when
 * its copy is missing or too old; that fetches the list with getifaddrs and has InterfaceRecords
 * group it by name. The records copy what they need, so the list is freed once they are built.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

#include "platform/linux/net_interface_records.h"
#include "platform/net_interfaces.h"
#include "util/no_destructor.h"

namespace ostrel::platform {
namespace {

int PrefixOf(const sockaddr* mask) {
  if (!mask) return -1;
  int bits = 0;
  const std::uint8_t* p = nullptr;
  std::size_t n = 0;
  if (mask->sa_family == AF_INET) {
    p = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    p = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  } else {
    return -1;
  }
  for (std::size_t i = 0; i < n; ++i) bits += std::popcount(p[i]);
  return bits;
}

}  // namespace

namespace procfs {

std::vector<InterfaceRecord> InterfaceRecords(const ifaddrs* list,
                                              const std::function<std::uint32_t(const char*)>& index_of) {
  std::vector<InterfaceRecord> out;
  // The link entry of an interface carries its index: asking the kernel by name costs a
  // socket and an ioctl per interface and pass, so only names without one are asked.
  std::map<std::string, std::uint32_t, std::less<>> link_index;
  // A separate pass, so that the index is known whatever the order of an interface's entries in
  // the list.
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name || !a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    const int index = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr)->sll_ifindex;
    if (index > 0) link_index.emplace(a->ifa_name, static_cast<std::uint32_t>(index));
  }
  std::map<std::string, std::size_t, std::less<>> by_name;
  // Finds or creates the record of an interface. The reference holds only until the next call,
  // since push_back may move the records; by_name keeps positions for the same reason.
  auto entry = [&](std::string_view label, unsigned flags) -> InterfaceRecord& {
    std::string name(label.substr(0, label.find(':')));  // "eth0:1" is eth0
    auto [it, added] = by_name.emplace(name, out.size());
    if (added) {
      InterfaceRecord n;
      n.Name = name;
      auto known = link_index.find(name);
      n.Index = known != link_index.end() ? known->second : index_of(name.c_str());
      n.Loopback = (flags & IFF_LOOPBACK) != 0;
      out.push_back(std::move(n));
    }
    return out[it->second];
  };
  for (const ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    // Done before the address is tested, so an interface with no address still gets a record.
    InterfaceRecord& n = entry(a->ifa_name, a->ifa_flags);
    if (!a->ifa_addr) continue;
    switch (a->ifa_addr->sa_family) {
      case AF_PACKET: {
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        // sll_halen can exceed the 8 bytes of sll_addr, as with 20-byte InfiniBand addresses; only
        // what the array holds is copied.
        std::size_t len = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
        n.HardwareAddr.assign(ll->sll_addr, ll->sll_addr + len);
        bool all_zero = true;
        for (auto b : n.HardwareAddr) all_zero = all_zero && b == 0;
        // An address of zeros only, as loopback has, is stored as none.
        if (all_zero) n.HardwareAddr.clear();
        break;
      }
      case AF_INET: {
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
        n.Addresses.push_back({std::vector<std::uint8_t>(b, b + 4), PrefixOf(a->ifa_netmask)});
        break;
      }
      case AF_INET6: {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ifa_addr);
        const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
        n.Addresses.push_back({std::vector<std::uint8_t>(b, b + 16), PrefixOf(a->ifa_netmask)});
        break;
      }
      default:
        break;
    }
  }
  // Stable, so interfaces with equal indexes, such as 0 where if_nametoindex finds none, stay in
  // list order.
  std::stable_sort(out.begin(), out.end(), [](const auto& x, const auto& y) { return x.Index < y.Index; });
  return out;
}

Result<std::vector<InterfaceRecord>> RecentInterfaceList::Get(Clock::time_point now) {
  // Held during the read as well, so a second caller waits and can use the first one's list
  // instead of reading again.
  std::lock_guard lock(mutex_);
  // The age counts from the time the reading caller passed in; a caller with an earlier time than
  // that reads afresh.
  if (last_ && now >= read_at_ && now - read_at_ < fresh_for_) return *last_;
  auto read = read_();
  if (read) {
    last_ = *read;
    read_at_ = now;
  } else {
    // The older list goes too, so the next call reads again.
    last_.reset();
  }
  return read;
}

}  // namespace procfs

namespace {

Result<std::vector<InterfaceRecord>> ReadNetInterfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return Error(std::string("getifaddrs: ") + std::strerror(errno));
  std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> guard(list, ::freeifaddrs);
  return procfs::InterfaceRecords(list, [](const char* name) { return ::if_nametoindex(name); });
}

}  // namespace

// Shorter than any pass's interval, so that every pass reads the list afresh.
Result<std::vector<InterfaceRecord>> ListNetInterfaces() {
  static NoDestructor<procfs::RecentInterfaceList> recent(ReadNetInterfaces, std::chrono::seconds(1));
  return recent->Get(procfs::RecentInterfaceList::Clock::now());
}

}  // namespace ostrel::platform
