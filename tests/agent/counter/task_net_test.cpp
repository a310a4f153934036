// The network task: instance names, addresses, hashes, units.
#include "agent/counter/task_net.h"

#include <gtest/gtest.h>

#include "agent/counter/pack_capture.h"
#include "osinfo/pdh/fake_counters.h"
#include "osinfo/wmi/wmi.h"
#include "util/hash/hash.h"

namespace ostrel::counter {
namespace {

using platform::CounterType;

// Descriptions become the instance part of a counter path, where parentheses enclose the instance.
// They therefore turn into square brackets, while characters such as "#", "." and "/" become
// underscores. Lowering leaves the "Ä" in its case.
TEST(TaskNet, InstanceNames) {
  struct Case {
    const char* desc;
    const char* want;
  } cases[] = {
      {"Intel(R) Ethernet #2", "intel[r] ethernet _2"},
      {"eth0", "eth0"},
      {"Realtek PCIe GbE Family Controller", "realtek pcie gbe family controller"},
      {"vEthernet (Default Switch)", "vethernet [default switch]"},
      {"eth0.100", "eth0_100"},
      {"a/#b", "a_b"},               // a run of others is one "_"
      {"Ethernet-Ä", "ethernet-Ä"},  // letters of any script stay
  };
  for (const auto& c : cases) EXPECT_EQ(NicInstanceName(c.desc), c.want) << c.desc;
}

TEST(TaskNet, AddressesByIndexWhenTheHardwareAddressMatches) {
  platform::InterfaceRecord n;
  n.Index = 3;
  n.HardwareAddr = {0x00, 0x1a, 0x2b, 0xcc, 0xdd, 0xee};
  // Two IPv4 addresses with a 16-byte one between them, which must be skipped without ending the
  // search.
  n.Addresses = {{{10, 0, 0, 5}, 24}, {std::vector<std::uint8_t>(16, 0xfe), 64}, {{192, 168, 1, 9}, 16}};
  platform::Win32_NetworkAdapterConfiguration row;
  row.InterfaceIndex = 3;
  row.MACAddress = "00:1A:2B:CC:DD:EE";
  EXPECT_EQ(AdapterAddresses(row, {n}), (std::vector<std::uint32_t>{0x0A000005, 0xC0A80109}));
  row.MACAddress = "00:1A:2B:CC:DD:EF";
  EXPECT_TRUE(AdapterAddresses(row, {n}).empty());
  // Restored so that the index is the only mismatch in the next check; index and hardware address
  // must both agree.
  row.MACAddress = "00:1A:2B:CC:DD:EE";
  row.InterfaceIndex = 4;
  EXPECT_TRUE(AdapterAddresses(row, {n}).empty());
}

// The adapter rows carry their IPv4 addresses, read with them: the same the interface list
// gives for the row's index and hardware address.
TEST(TaskNet, AdapterRowsCarryTheAddressesOfTheirInterface) {
  std::vector<platform::Win32_NetworkAdapterConfiguration> rows;
  ASSERT_FALSE(platform::QueryRows(rows));
  auto interfaces = platform::ListNetInterfaces();
  ASSERT_TRUE(interfaces) << interfaces.Err().Message();
  for (const auto& row : rows) {
    // An empty optional would mean the addresses were never read, which differs from an adapter
    // that has none. The assertion also guards the dereference below.
    ASSERT_TRUE(row.IPv4.has_value()) << row.Description;
    EXPECT_EQ(*row.IPv4, AdapterAddresses(row, *interfaces)) << row.Description;
  }
}

TEST(TaskNet, PackEntriesHashTheDescriptionAndWriteAddressBytes) {
  // Has to exist before GetNicUtil runs, because the description text is sent during that call and
  // looked up afterwards.
  ostrel::testing::PackCapture capture;
  NetworkPerformance a;
  a.Desc = "eth0";  // 4 bytes: hashed as an address
  a.IP = {0x0A000005, 0xC0A80109};
  a.HwAddr = "00:1A:2B:CC:DD:EE";
  a.TrafficIn = 800;
  a.ErrorOut = 3;
  auto entries = GetNicUtil({a});
  ASSERT_EQ(entries.size(), 1u);
  const NetPerf& e = entries[0];
  // The expected value is the low 32 bits of the address hash, reinterpreted as a signed number.
  auto h = static_cast<std::int32_t>(
      static_cast<std::uint64_t>(HashAddr(reinterpret_cast<const std::uint8_t*>("eth0"), 4)) & 0xFFFFFFFFu);
  EXPECT_EQ(e.Desc, h);
  EXPECT_TRUE(capture.HasText(24, h, "eth0"));
  // Each address is written highest byte first, one after the other, so two addresses give eight
  // bytes: 0xC0A80109 ends up as 192, 168, 1, 9.
  EXPECT_EQ(e.IP, (Bytes{10, 0, 0, 5, 192, 168, 1, 9}));
  EXPECT_EQ(e.HwAddr, "00:1A:2B:CC:DD:EE");
  EXPECT_EQ(e.TrafficIn, 800);
  EXPECT_EQ(e.ErrorOut, 3);
  EXPECT_EQ(e.Count, 0);
}

TEST(TaskNet, TrafficInBitsPerSecondAndCountsAsTheyAre) {
  wmi::SetConnectedForTest(true);
  std::vector<platform::Win32_NetworkAdapterConfiguration> rows;
  ASSERT_FALSE(platform::QueryRows(rows));
  if (rows.empty()) GTEST_SKIP() << "no adapter with an address";
  ostrel::testing::FakeCounters fake;
  // Both counter objects get the same values, so the expected numbers hold whichever of them is
  // read for an adapter.
  for (const char* prefix : {"Network Adapter", "Network Interface"}) {
    for (const auto& r : rows) {
      std::string base = std::string("\\") + prefix + "(" + NicInstanceName(r.Description) + ")\\";
      fake.Set(base + "Bytes Received/sec", CounterType::kRawCount, 1000);
      fake.Set(base + "Bytes Sent/sec", CounterType::kRawCount, 10);
      fake.Set(base + "Packets Sent/sec", CounterType::kRawCount, 4);
      fake.Set(base + "Packets Received Discarded", CounterType::kRawCount, 9);
    }
  }
  auto list = GetNicUsage();
  ASSERT_EQ(list.size(), rows.size());
  EXPECT_EQ(list[0].Desc, rows[0].Description);
  // Bytes are turned into bits, 1000 * 8 = 8000 in and 10 * 8 = 80 out; packets and discards are
  // not scaled.
  EXPECT_EQ(list[0].TrafficIn, 8000);
  EXPECT_EQ(list[0].TrafficOut, 80);
  EXPECT_EQ(list[0].PacketOut, 4);
  EXPECT_EQ(list[0].DroppedIn, 9);
  EXPECT_EQ(list[0].PacketIn, 0);  // unknown counter: 0
  EXPECT_EQ(fake.collects, 1);     // every adapter and counter from one reading of the host's files
}

TEST(TaskNet, TaskPackOnTheHost) {
  wmi::SetConnectedForTest(true);
  ostrel::testing::PackCapture capture;
  TaskNET task;
  EXPECT_EQ(task.interval(), 5);
  auto pack = task.process(2, 1, 2, 3);
  ASSERT_NE(pack, nullptr);
  auto* net = dynamic_cast<SMNetPerfPack*>(pack.get());
  ASSERT_NE(net, nullptr);
  std::vector<platform::Win32_NetworkAdapterConfiguration> rows;
  platform::QueryRows(rows);
  EXPECT_EQ(net->Net.size(), rows.size());
  // Four bytes per IPv4 address; an adapter without one has length 0 and passes too.
  for (const auto& e : net->Net) EXPECT_EQ(e.IP.size() % 4, 0u);
}

}  // namespace
}  // namespace ostrel::counter
