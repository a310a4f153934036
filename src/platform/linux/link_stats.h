// Interface counters of every network interface from one RTM_GETLINK netlink dump: the
// same numbers as /sys/class/net/IF/statistics/* (both come from the driver's 64-bit
// counters) without a file read per counter per interface.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace ostrel::platform::procfs {

struct LinkStats {
  std::string name;
  std::uint64_t rx_bytes = 0, tx_bytes = 0;
  std::uint64_t rx_packets = 0, tx_packets = 0;
  std::uint64_t rx_errors = 0, tx_errors = 0;
  std::uint64_t rx_dropped = 0, tx_dropped = 0;
};

// The counter named like its statistics file ("rx_bytes"), or nullopt for another name.
std::optional<std::uint64_t> StatNamed(const LinkStats& link, std::string_view file);

// The interfaces of a recorded dump reply (one or more reads end to end, with its end message).
Result<std::vector<LinkStats>> ParseLinkStatsReply(std::span<const std::uint8_t> bytes);

// Every interface of the host's network namespace. Fails where the netlink socket cannot be
// opened or the kernel refuses the dump.
Result<std::vector<LinkStats>> DumpLinkStats();

}  // namespace ostrel::platform::procfs
