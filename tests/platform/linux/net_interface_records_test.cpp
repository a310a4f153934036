// Interface records from a getifaddrs list, with old-style alias labels.
#include "platform/linux/net_interface_records.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <deque>
#include <map>
#include <string>

namespace ostrel::platform::procfs {
namespace {

// A getifaddrs list built by hand.
class IfList {
 public:
  void Mac(const char* name, std::uint8_t last, unsigned flags = IFF_UP, int index = 0) {
    auto& ll = lls_.emplace_back();
    ll.sll_family = AF_PACKET;
    ll.sll_ifindex = index;
    ll.sll_halen = 6;
    std::uint8_t mac[6] = {0x52, 0x54, 0, 0x12, 0x34, last};
    std::copy(mac, mac + 6, ll.sll_addr);
    Add(name, reinterpret_cast<sockaddr*>(&ll), nullptr, flags);
  }
  void V4(const char* name, const char* addr, const char* mask, unsigned flags = IFF_UP) {
    auto& a = ins_.emplace_back();
    a.sin_family = AF_INET;
    inet_pton(AF_INET, addr, &a.sin_addr);
    auto& m = ins_.emplace_back();
    m.sin_family = AF_INET;
    inet_pton(AF_INET, mask, &m.sin_addr);
    Add(name, reinterpret_cast<sockaddr*>(&a), reinterpret_cast<sockaddr*>(&m), flags);
  }
  const ifaddrs* Head() {
    for (std::size_t i = 0; i + 1 < nodes_.size(); ++i) nodes_[i].ifa_next = &nodes_[i + 1];
    return nodes_.empty() ? nullptr : &nodes_.front();
  }

 private:
  void Add(const char* name, sockaddr* addr, sockaddr* mask, unsigned flags) {
    auto& n = nodes_.emplace_back();
    n.ifa_name = const_cast<char*>(names_.emplace_back(name).c_str());
    n.ifa_flags = flags;
    n.ifa_addr = addr;
    n.ifa_netmask = mask;
  }
  std::deque<ifaddrs> nodes_;
  std::deque<std::string> names_;
  std::deque<sockaddr_ll> lls_;
  std::deque<sockaddr_in> ins_;
};

TEST(InterfaceRecords, AliasLabelsFoldIntoTheirInterface) {
  IfList l;
  l.Mac("lo", 0, IFF_UP | IFF_LOOPBACK);
  l.Mac("eth0", 1);
  l.Mac("eth1", 2);
  l.V4("lo", "127.0.0.1", "255.0.0.0", IFF_UP | IFF_LOOPBACK);
  l.V4("eth0:1", "10.0.0.9", "255.255.255.0");  // the alias listed before the primary address
  l.V4("eth0", "10.0.0.5", "255.255.255.0");
  l.V4("eth0:web", "10.0.1.5", "255.255.0.0");
  l.V4("eth1", "192.168.1.2", "255.255.255.0");
  // The kernel resolves "eth0:1" to eth0's index too.
  std::map<std::string, std::uint32_t> index{{"lo", 1}, {"eth0", 2}, {"eth1", 3}};
  auto records = InterfaceRecords(l.Head(), [&](const char* name) {
    std::string n(name);
    return index[n.substr(0, n.find(':'))];
  });
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1].Name, "eth0");
  EXPECT_EQ(records[1].Index, 2u);
  EXPECT_EQ(records[1].HardwareAddr.size(), 6u);
  std::vector<std::string> addrs;
  for (const auto& a : records[1].Addresses) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, a.Addr.data(), text, sizeof text);
    addrs.push_back(std::string(text) + "/" + std::to_string(a.PrefixLength));
  }
  EXPECT_EQ(addrs, (std::vector<std::string>{"10.0.0.9/24", "10.0.0.5/24", "10.0.1.5/16"}));
  EXPECT_TRUE(records[0].Loopback);
  EXPECT_EQ(records[2].Name, "eth1");
  EXPECT_EQ(records[2].Addresses.size(), 1u);
}

// The index comes from the interface's link entry; only a name without one is looked up.
TEST(InterfaceRecords, IndexComesFromTheLinkEntryAndOnlyNamesWithoutOneAreLookedUp) {
  IfList l;
  l.Mac("eth0", 1, IFF_UP, 7);
  l.V4("eth0:1", "10.0.0.9", "255.255.255.0");
  l.V4("tun0", "10.8.0.1", "255.255.255.0");  // a point-to-point link lists no link address
  std::vector<std::string> asked;
  auto records = InterfaceRecords(l.Head(), [&](const char* name) {
    asked.emplace_back(name);
    return 12u;
  });
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Name, "eth0");
  EXPECT_EQ(records[0].Index, 7u);
  EXPECT_EQ(records[1].Name, "tun0");
  EXPECT_EQ(records[1].Index, 12u);
  EXPECT_EQ(asked, std::vector<std::string>{"tun0"});
}

// Within a second the last list is given again; after it, or after a failed read, the
// system is asked again, and a failure is never given out as an old list.
TEST(RecentInterfaceList, GivesTheLastListOnlyWhileItIsFresh) {
  int reads = 0;
  bool fail = false;
  RecentInterfaceList recent(
      [&]() -> Result<std::vector<InterfaceRecord>> {
        ++reads;
        if (fail) return Error("netlink refused");
        InterfaceRecord r;
        r.Name = "eth" + std::to_string(reads);
        return std::vector<InterfaceRecord>{r};
      },
      std::chrono::seconds(1));
  const auto t0 = RecentInterfaceList::Clock::time_point{} + std::chrono::hours(1);
  using std::chrono::milliseconds;
  struct Step {
    milliseconds at;
    bool fail;
    const char* name;  // nullptr: the read's error
    int reads;
  };
  const Step steps[] = {
      {milliseconds(0), false, "eth1", 1},    {milliseconds(900), false, "eth1", 1},
      {milliseconds(1000), false, "eth2", 2}, {milliseconds(1500), true, "eth2", 2},
      {milliseconds(2100), true, nullptr, 3}, {milliseconds(2200), false, "eth4", 4},
      {milliseconds(2000), false, "eth5", 5},  // the clock went back: read again
  };
  for (const Step& s : steps) {
    fail = s.fail;
    auto got = recent.Get(t0 + s.at);
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(reads, s.reads);
    if (s.name) {
      ASSERT_TRUE(got);
      EXPECT_EQ((*got)[0].Name, s.name);
    } else {
      EXPECT_FALSE(got);
    }
  }
}

}  // namespace
}  // namespace ostrel::platform::procfs
