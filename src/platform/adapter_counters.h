// The network adapter counters ("\Network Interface(<adapter>)\Bytes Received/sec" and
// friends, also under "\Network Adapter(...)") from the interface rows Windows reports
// natively, so that the 5-second network task needs no counter library for them. Kept
// apart from the system call so that recorded rows test it on any host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/counters.h"

namespace ostrel::platform {

// One interface's totals since it came up, as the interface table reports them.
struct AdapterRow {
  std::string Description;  // UTF-8
  std::uint64_t InOctets = 0, OutOctets = 0;
  std::uint64_t InPackets = 0, OutPackets = 0;  // unicast + non-unicast
  std::uint64_t InErrors = 0, OutErrors = 0;
  std::uint64_t InDiscards = 0, OutDiscards = 0;
  std::uint64_t LinkSpeed = 0;  // bits per second
};

// The link speed of an interface from its receive and transmit speeds (bits per second):
// the larger one; a speed the driver does not know (all bits set) is 0.
std::uint64_t KnownLinkSpeed(std::uint64_t receive, std::uint64_t transmit);

// An adapter the management class lists with "IPEnabled = TRUE": IPv4 or IPv6 bound to it
// (or, where the flags are not kept, an address on it), and neither the software loopback
// (interface type 24) nor a tunnel (131), which that class does not list as enabled adapters.
bool IsIpEnabledAdapter(std::uint32_t interface_type, bool ipv4_enabled, bool ipv6_enabled, bool has_address);

// A hardware address as the management class writes it: upper-case hex pairs joined by
// colons ("00:1A:2B:3C:4D:5E"); "" for none.
std::string MacAddressText(const unsigned char* bytes, std::size_t length);

// The counter instance name of an adapter description: "(" and ")" as "[" and "]",
// "#", "/" and "\" as "_".
std::string AdapterInstanceName(std::string_view description);

// True for "\Network Interface(<instance>)\<counter>" and "\Network Adapter(...)\..."
// (any letter case) where the counter is one AdapterCounterSample answers.
bool IsAdapterCounterPath(std::string_view path);

// The sample of such a path from the first row whose instance name equals the path's
// instance, ignoring case: the per-second counters are rates of the row's totals, errors,
// discards and "Current Bandwidth" raw counts. An instance that names no row gives
// kCounterNoInstance; a path that is not an adapter counter gives kCounterNoCounter.
CounterSample AdapterCounterSample(std::string_view path, const std::vector<AdapterRow>& rows,
                                   std::int64_t timestamp);

}  // namespace ostrel::platform
