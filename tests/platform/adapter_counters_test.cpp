// The network adapter counters from the interface table's rows (Windows).
#include "platform/adapter_counters.h"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel::platform {
namespace {

// Rows as a host reported them: a hardware adapter, a second one of the same model and
// a filter row whose description starts like the first.
std::vector<AdapterRow> Rows() {
  AdapterRow intel{.Description = "Intel(R) PRO/1000 MT Network Connection",
                   .InOctets = 9'000'000'000,
                   .OutOctets = 1'000,
                   .InPackets = 7'000,
                   .OutPackets = 30,
                   .InErrors = 2,
                   .OutErrors = 1,
                   .InDiscards = 4,
                   .OutDiscards = 3,
                   .LinkSpeed = 1'000'000'000};
  AdapterRow second = intel;
  second.Description = "Intel(R) PRO/1000 MT Network Connection #2";
  second.InOctets = 55;
  AdapterRow filter = intel;
  filter.Description = "Intel(R) PRO/1000 MT Network Connection-WFP Native MAC Layer LightWeight Filter-0000";
  filter.InOctets = 66;
  AdapterRow huge{.Description = "Back\\slash", .InOctets = ~std::uint64_t{0}};
  return {intel, second, filter, huge};
}

TEST(AdapterCounters, InstanceNamesAsTheCounterLibraryWritesThem) {
  EXPECT_EQ(AdapterInstanceName("Intel(R) PRO/1000 MT Network Connection #2"),
            "Intel[R] PRO_1000 MT Network Connection _2");
  EXPECT_EQ(AdapterInstanceName("a\\b.c-d"), "a_b.c-d");
  EXPECT_EQ(AdapterInstanceName(""), "");
}

TEST(AdapterCounters, EveryCounterOfTheNetworkTaskFromTheRow) {
  struct Case {
    const char* path;
    CounterType type;
    std::int64_t value;
  } cases[] = {
      {"\\Network Interface(Intel[R] PRO_1000 MT Network Connection)\\Bytes Received/sec", CounterType::kRate,
       9'000'000'000},
      {"\\Network Adapter(Intel[R] PRO_1000 MT Network Connection)\\Bytes Sent/sec", CounterType::kRate,
       1'000},
      {"\\Network Adapter(Intel[R] PRO_1000 MT Network Connection)\\Bytes Total/sec", CounterType::kRate,
       9'000'001'000},
      {"\\Network Adapter(Intel[R] PRO_1000 MT Network Connection)\\Packets Received/sec", CounterType::kRate,
       7'000},
      {"\\Network Adapter(Intel[R] PRO_1000 MT Network Connection)\\Packets Sent/sec", CounterType::kRate,
       30},
      {"\\Network Adapter(Intel[R] PRO_1000 MT Network Connection)\\Packets/sec", CounterType::kRate, 7'030},
      {"\\Network Adapter(Intel[R] PRO_1000 MT Network Connection)\\Packets Received Errors",
       CounterType::kRawCount, 2},
      {"\\Network Adapter(Intel[R] PRO_1000 MT Network Connection)\\Packets Outbound Errors",
       CounterType::kRawCount, 1},
      {"\\Network Adapter(Intel[R] PRO_1000 MT Network Connection)\\Packets Received Discarded",
       CounterType::kRawCount, 4},
      {"\\Network Adapter(Intel[R] PRO_1000 MT Network Connection)\\Packets Outbound Discarded",
       CounterType::kRawCount, 3},
      {"\\Network Adapter(Intel[R] PRO_1000 MT Network Connection)\\Current Bandwidth",
       CounterType::kRawCount, 1'000'000'000},
      // The network task asks in lower case; the second adapter is not the first.
      {"\\Network Adapter(intel[r] pro_1000 mt network connection _2)\\Bytes Received/sec",
       CounterType::kRate, 55},
      {"\\network interface(Back_slash)\\bytes received/sec", CounterType::kRate,
       std::numeric_limits<std::int64_t>::max()},
  };
  const auto rows = Rows();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(IsAdapterCounterPath(c.path));
    CounterSample s = AdapterCounterSample(c.path, rows, 1234);
    ASSERT_EQ(s.Status, kCounterOk);
    EXPECT_EQ(s.Type, c.type);
    EXPECT_EQ(s.FirstValue, c.value);
    EXPECT_EQ(s.TimeStamp, 1234);
  }
}

// A disconnected or virtual adapter reports its speed as all ones: unknown, not 1.8e19 b/s.
TEST(AdapterCounters, UnknownLinkSpeedIsZero) {
  const std::uint64_t unknown = ~std::uint64_t{0};
  EXPECT_EQ(KnownLinkSpeed(unknown, unknown), 0u);
  EXPECT_EQ(KnownLinkSpeed(unknown, 1'000'000'000), 1'000'000'000u);
  EXPECT_EQ(KnownLinkSpeed(100'000'000, 1'000'000'000), 1'000'000'000u);
}

TEST(AdapterCounters, UnknownAdaptersAndCountersAreRefused) {
  const auto rows = Rows();
  struct Case {
    const char* path;
    bool adapter_path;
    std::uint32_t status;
  } cases[] = {
      {"\\Network Adapter(Intel[R] PRO_1000 MT)\\Bytes Sent/sec", true, kCounterNoInstance},
      // Descriptions are compared after the renaming, never as written.
      {"\\Network Adapter(Intel(R) PRO/1000 MT Network Connection)\\Bytes Sent/sec", true,
       kCounterNoInstance},
      {"\\Network Adapter(Intel[R] PRO_1000 MT Network Connection)\\Output Queue Length", false,
       kCounterNoCounter},
      {"\\Processor(_Total)\\Bytes Sent/sec", false, kCounterNoCounter},
      {"\\Network Adapter(", false, kCounterNoCounter},
      {"\\Network Adapter)\\Bytes Sent/sec", false, kCounterNoCounter},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsAdapterCounterPath(c.path), c.adapter_path);
    EXPECT_EQ(AdapterCounterSample(c.path, rows, 1).Status, c.status);
  }
  EXPECT_EQ(AdapterCounterSample("\\Network Adapter(x)\\Bytes Sent/sec", {}, 1).Status, kCounterNoInstance);
}

// The adapters the network task lists, and their hardware addresses, as the management
// class gives them.
TEST(AdapterRows, IpEnabledAdaptersAndHardwareAddresses) {
  EXPECT_TRUE(IsIpEnabledAdapter(6, true, true, false));     // Ethernet, no address yet
  EXPECT_TRUE(IsIpEnabledAdapter(71, false, true, true));    // Wi-Fi with IPv6 only
  EXPECT_TRUE(IsIpEnabledAdapter(6, false, false, true));    // flags not kept, an address
  EXPECT_FALSE(IsIpEnabledAdapter(6, false, false, false));  // no IP bound
  EXPECT_FALSE(IsIpEnabledAdapter(24, true, true, true));    // the loopback
  EXPECT_FALSE(IsIpEnabledAdapter(131, true, true, true));   // ISATAP, Teredo
  const unsigned char mac[] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0xfe};
  EXPECT_EQ(MacAddressText(mac, 6), "00:1A:2B:3C:4D:FE");
  EXPECT_EQ(MacAddressText(mac, 0), "");
}

}  // namespace
}  // namespace ostrel::platform
