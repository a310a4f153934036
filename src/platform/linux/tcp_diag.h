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

}  // namespace ostrel::platform::procfs
