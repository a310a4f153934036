/*
 * Checks the rule that decides which network interfaces count as host adapters, first on a table
 * of hand-built records paired with driver names, then on real links made in a private network
 * namespace. There the getifaddrs list goes through InterfaceRecords, and each record is judged by
 * IsHostAdapter together with the driver LinkDriver finds for its name. The last test covers names
 * that have no driver to find.
 */
#include "platform/linux/host_adapter.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "platform/linux/net_interface_records.h"

namespace ostrel::platform::procfs {
namespace {

InterfaceRecordAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {{a, b, c, d}, 24};
}
// Gives first:second::1 with a /64 prefix, so V6(0xFE, 0x80) is fe80::1/64.
InterfaceRecordAddress V6(std::uint8_t first, std::uint8_t second) {
  std::vector<std::uint8_t> addr(16, 0);
  addr[0] = first;
  addr[1] = second;
  addr[15] = 1;
  return {addr, 64};
}

TEST(HostAdapter, RuleByDriverAndAddresses) {
  struct Case {
    const char* what;
    bool loopback;
    const char* driver;
    std::vector<InterfaceRecordAddress> addresses;
    bool adapter;
  } cases[] = {
      {"physical with IPv4", false, "e1000e", {V4(10, 0, 0, 5), V6(0xFE, 0x80)}, true},
      {"bond with global IPv6 only", false, "bonding", {V6(0x20, 0x01)}, true},
      {"bridge with an address", false, "bridge", {V4(172, 17, 0, 1)}, true},
      {"tunnel with an address", false, "", {V4(10, 8, 0, 1)}, true},
      {"loopback", true, "", {V4(127, 0, 0, 1)}, false},
      {"veth with an address", false, "veth", {V4(10, 9, 8, 1)}, false},
      {"IPv6 link-local only", false, "bridge", {V6(0xFE, 0x80)}, false},
      {"IPv4 link-local only", false, "e1000e", {V4(169, 254, 3, 4), V6(0xFE, 0xBF)}, false},
      {"no address", false, "e1000e", {}, false},
  };
  for (const auto& c : cases) {
    InterfaceRecord n;
    n.Name = c.what;
    n.Loopback = c.loopback;
    n.Addresses = c.addresses;
    EXPECT_EQ(IsHostAdapter(n, c.driver), c.adapter) << c.what;
  }
}

// A veth pair, a bridge with an address and a bridge with only a link-local address, made in
// a network namespace of the test's own (root and the ip command needed): only the bridge
// with the address is an adapter.
TEST(HostAdapter, VethPairInANetworkNamespaceIsNoAdapter) {
  std::string skipped;
  std::set<std::string> adapters, seen;
  // unshare moves only the calling thread, so a thread of its own keeps the other tests in the
  // host's namespace. The shell started by system inherits the new one.
  std::thread([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = "no network namespace for this user";
      return;
    }
    const int rc = std::system(
        "(ip link add v0 type veth peer name v1 && ip addr add 10.9.8.1/24 dev v0 && ip link set v0 up &&"
        " ip link set v1 up && ip link add b0 type bridge && ip addr add 10.9.9.1/24 dev b0 &&"
        " ip link set b0 up && ip link add b1 type bridge && ip addr add 169.254.7.1/16 dev b1 &&"
        " ip link set b1 up && ip link set lo up) >/dev/null 2>&1");
    if (rc != 0) {
      skipped = "the namespace's links could not be made (no ip command or no veth support)";
      return;
    }
    ifaddrs* list = nullptr;
    // Leaves skipped empty, so the test then fails on the empty seen set instead of being skipped.
    if (::getifaddrs(&list) != 0) return;
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> guard(list, ::freeifaddrs);
    for (const auto& n : InterfaceRecords(list, [](const char* name) { return ::if_nametoindex(name); })) {
      seen.insert(n.Name);
      if (IsHostAdapter(n, LinkDriver(n.Name))) adapters.insert(n.Name);
    }
  }).join();
  // GTEST_SKIP returns from the function it stands in, so the thread only records the reason and
  // the test body skips after the join.
  if (!skipped.empty()) GTEST_SKIP() << skipped;
  EXPECT_TRUE(seen.count("v0") && seen.count("b0") && seen.count("b1") && seen.count("lo"));
  EXPECT_EQ(adapters, (std::set<std::string>{"b0"}));
}

// Forty characters do not fit IFNAMSIZ, which is 16 with the terminating null.
TEST(HostAdapter, DriverOfAnUnknownOrOverlongNameIsEmpty) {
  EXPECT_EQ(LinkDriver("no-such-if0"), "");
  EXPECT_EQ(LinkDriver(std::string(40, 'x')), "");
}

}  // namespace
}  // namespace ostrel::platform::procfs
