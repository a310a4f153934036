// TaskNET: traffic, packet, error and discard figures of every IP-enabled network
// adapter, in one SMNetPerfPack.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/counter/task.h"
#include "lang/pack/sm_net_perf_pack.h"
#include "platform/net_interfaces.h"
#include "platform/wmi_classes.h"
#include "util/result.h"

namespace ostrel::counter {

struct NetworkPerformance {
  std::string Desc;
  std::vector<std::uint32_t> IP;  // IPv4, first octet in the top byte
  std::string HwAddr;
  double TrafficIn = 0, TrafficOut = 0;  // bits per second
  double PacketIn = 0, PacketOut = 0;
  double ErrorOut = 0, ErrorIn = 0;
  double DroppedOut = 0, DroppedIn = 0;
};

// The counter instance name of an adapter description: lower case, "(" ")" as "[" "]",
// and every run of characters other than ASCII letters and digits, "[", "]", "-", letters
// of any script and space as one "_".
std::string NicInstanceName(std::string_view description);

// The IPv4 addresses of the interface with the row's index, when its hardware address
// (colon-separated hex pairs) equals the row's, ignoring case.
std::vector<std::uint32_t> AdapterAddresses(const platform::Win32_NetworkAdapterConfiguration& row,
                                            const std::vector<platform::InterfaceRecord>& interfaces);

// The counter object prefix, decided once per process ("Network Adapter" when its path
// validates for the first adapter, else "Network Interface").
std::string NicCounterPrefix(const std::string& instance);

// The adapters; error, when given, receives the management query's error (no adapters then).
std::vector<NetworkPerformance> GetNicUsage(Error* error = nullptr);
// The adapters as pack entries; each description is sent as a text hash.
std::vector<NetPerf> GetNicUtil(const std::vector<NetworkPerformance>& adapters);
std::vector<NetPerf> GetNicUtil();

class TaskNET final : public Task {
 public:
  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

 protected:
  int defaultInterval() const override { return 5; }
};

}  // namespace ostrel::counter
