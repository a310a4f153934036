// The kernel's TCP socket table through NETLINK_SOCK_DIAG (what `ss` reads): the same
// rows as /proc/net/tcp{,6} without the kernel formatting them as text for every read.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/linux/tcp_table_parse.h"
#include "util/result.h"

namespace ostrel::platform::procfs {

// The rows of a recorded dump reply (one or more reads end to end, with its end message).
Result<std::vector<ProcTcpRow>> ParseTcpDiagReply(std::span<const std::uint8_t> bytes);

// Every TCP socket of the family (AF_INET or AF_INET6), all states, with owning inodes.
// Fails where the netlink socket cannot be opened or the kernel refuses the dump.
Result<std::vector<ProcTcpRow>> DumpTcpSockets(int family);

// Every TCP socket of both families at once. A dump walks the kernel's whole connection
// hash table (a quarter of a million buckets on a host with a few GiB) whatever it finds
// there; the per-family request walks it once per family, the older request form once.
Result<std::vector<ProcTcpRow>> DumpTcpSocketsOfBothFamilies();

}  // namespace ostrel::platform::procfs
