/*
 * Asks the kernel for its TCP sockets over netlink and turns the socket records of the reply into
 * ProcTcpRow. Live dumps and recorded replies both pass through AddRow, so they are read by the
 * same rules. A message too short for a record is counted while the walk goes on, and a count
 * above zero then fails the whole result instead of leaving a gap in the table.
 */
#include "platform/linux/tcp_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/linux/netlink.h"

namespace ostrel::platform::procfs {
namespace {

// Works on the bytes in memory, so the result does not depend on the host's byte order: port 443
// arrives as 01 BB and gives 1 * 256 + 187.
std::uint16_t FromNetworkOrder(std::uint16_t be) {
  const auto* b = reinterpret_cast<const std::uint8_t*>(&be);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

// Adds the row of one socket message (the reply to either request form); counts the
// messages too short to read.
void AddRow(const netlink::Message& m, std::vector<ProcTcpRow>& out, std::size_t& short_messages) {
  if (m.type != SOCK_DIAG_BY_FAMILY && m.type != TCPDIAG_GETSOCK) return;
  inet_diag_msg d;
  if (m.payload.size() < sizeof d) {
    ++short_messages;
    return;
  }
  // Copied because the payload need not be aligned for the struct; attributes that follow it are
  // ignored.
  std::memcpy(&d, m.payload.data(), sizeof d);
  if (d.idiag_family != AF_INET && d.idiag_family != AF_INET6) return;
  ProcTcpRow row;
  row.state = MibStateOf(d.idiag_state);
  // The address words are the address's network-order bytes; IPv4 uses the first word.
  std::size_t addr_size = d.idiag_family == AF_INET ? 4 : 16;
  std::memcpy(row.local.data(), d.id.idiag_src, addr_size);
  std::memcpy(row.remote.data(), d.id.idiag_dst, addr_size);
  row.local_port = FromNetworkOrder(d.id.idiag_sport);
  row.remote_port = FromNetworkOrder(d.id.idiag_dport);
  row.inode = d.idiag_inode;
  out.push_back(row);
}

Error ShortMessages(std::size_t n) {
  return Error("TCP socket dump: " + std::to_string(n) +
               " messages shorter than a socket record; the kernel's reply format is not the expected one");
}

template <class Request>
Result<std::vector<ProcTcpRow>> Dump(std::uint16_t type, const Request& req) {
  auto socket = netlink::Socket::Open(NETLINK_SOCK_DIAG);
  if (!socket) return socket.Err();
  std::vector<ProcTcpRow> out;
  std::size_t short_messages = 0;
  Error err = socket->Dump(
      type, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&req), sizeof req),
      [&](const netlink::Message& m) { AddRow(m, out, short_messages); });
  if (err) return Error("TCP socket dump: " + err.Message());
  if (short_messages != 0) return ShortMessages(short_messages);
  return out;
}

}  // namespace

Result<std::vector<ProcTcpRow>> ParseTcpDiagReply(std::span<const std::uint8_t> bytes) {
  std::vector<ProcTcpRow> out;
  std::size_t short_messages = 0;
  auto part = netlink::WalkReply(bytes, [&](const netlink::Message& m) { AddRow(m, out, short_messages); });
  if (!part) return part.Err();
  // A recording cut off between two messages would otherwise pass for a smaller table.
  if (*part != netlink::Part::kDone) return Error("TCP socket dump: the reply ends before its end message");
  if (short_messages != 0) return ShortMessages(short_messages);
  return out;
}

Result<std::vector<ProcTcpRow>> DumpTcpSockets(int family) {
  // The zeroed ports and extension bits mean no port filter and no extra attributes.
  inet_diag_req_v2 req{};
  req.sdiag_family = static_cast<std::uint8_t>(family);
  req.sdiag_protocol = IPPROTO_TCP;
  req.idiag_states = ~0u;  // every state, request sockets and time-wait included
  return Dump(SOCK_DIAG_BY_FAMILY, req);
}

// The message type already selects TCP, so this form has no protocol to fill in; AddRow accepts
// its replies too.
Result<std::vector<ProcTcpRow>> DumpTcpSocketsOfBothFamilies() {
  inet_diag_req req{};  // the kernel dumps every family for this form
  req.idiag_states = ~0u;
  return Dump(TCPDIAG_GETSOCK, req);
}

}  // namespace ostrel::platform::procfs
