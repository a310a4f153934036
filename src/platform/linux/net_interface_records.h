// The interface records of a getifaddrs list.
#pragma once

#include <ifaddrs.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/net_interfaces.h"

namespace ostrel::platform::procfs {

// One record per interface, in index order. Old-style alias labels ("eth0:1", set with
// ifconfig) are addresses of their interface, not interfaces of their own: they are folded
// into it. `index_of` gives the system's index of an interface name.
std::vector<InterfaceRecord> InterfaceRecords(const ifaddrs* list,
                                              const std::function<std::uint32_t(const char*)>& index_of);

// The interface list as last read, given again to callers within `fresh_for` of the read:
// one interface pass asks for it through two facilities (the adapter rows and the
// addresses) in the same moment, and each read costs the kernel two netlink dumps. A
// failed read is not kept.
class RecentInterfaceList {
 public:
  using Clock = std::chrono::steady_clock;
  using Reader = std::function<Result<std::vector<InterfaceRecord>>()>;

  RecentInterfaceList(Reader read, Clock::duration fresh_for)
      : read_(std::move(read)), fresh_for_(fresh_for) {}

  Result<std::vector<InterfaceRecord>> Get(Clock::time_point now);

 private:
  const Reader read_;
  const Clock::duration fresh_for_;
  std::mutex mutex_;
  std::optional<std::vector<InterfaceRecord>> last_;
  Clock::time_point read_at_{};
};

}  // namespace ostrel::platform::procfs
