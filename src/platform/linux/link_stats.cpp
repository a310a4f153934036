/*
 * Turns RTM_NEWLINK netlink messages into one record of traffic counters per interface. A live
 * dump and a recorded reply both hand their messages to AddLink, which walks the attributes for
 * the name and the counters and adds to a result list and a tally of unreadable messages owned by
 * the caller. A tally above zero fails the whole call, so one damaged message yields an error
 * instead of a shortened list.
 */
#include "platform/linux/link_stats.h"

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/linux/netlink.h"

namespace ostrel::platform::procfs {
namespace {

// Rounds up to the 4-byte attribute boundary: 13 becomes (13 + 3) & ~3 = 16, and 16 stays 16.
constexpr std::size_t RtaAlign(std::size_t n) {
  return (n + RTA_ALIGNTO - 1) & ~static_cast<std::size_t>(RTA_ALIGNTO - 1);
}

template <typename Stats>
void Take(const Stats& s, LinkStats& out) {
  out.rx_bytes = s.rx_bytes;
  out.tx_bytes = s.tx_bytes;
  out.rx_packets = s.rx_packets;
  out.tx_packets = s.tx_packets;
  out.rx_errors = s.rx_errors;
  out.tx_errors = s.tx_errors;
  out.rx_dropped = s.rx_dropped;
  out.tx_dropped = s.tx_dropped;
}

// Adds the interface of one RTM_NEWLINK message; counts messages that cannot be read.
void AddLink(const netlink::Message& m, std::vector<LinkStats>& out, std::size_t& bad) {
  if (m.type != RTM_NEWLINK) return;
  if (m.payload.size() < sizeof(ifinfomsg)) {
    ++bad;
    return;
  }
  LinkStats link;
  bool stats64 = false, stats32 = false;
  auto attrs = m.payload.subspan(NLMSG_ALIGN(sizeof(ifinfomsg)));
  while (attrs.size() >= sizeof(rtattr)) {
    rtattr a;
    std::memcpy(&a, attrs.data(), sizeof a);
    // A length below the header size would make the subtraction below wrap, and a zero length
    // would never advance the loop; one beyond the remaining bytes would reach past the message.
    if (a.rta_len < sizeof a || a.rta_len > attrs.size()) {
      ++bad;
      return;
    }
    auto value = attrs.subspan(RTA_LENGTH(0), a.rta_len - RTA_LENGTH(0));
    if (a.rta_type == IFLA_IFNAME) {
      std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
      // Cuts the value at its terminating NUL; without one, find gives npos and substr keeps the
      // whole value.
      link.name = std::string(text.substr(0, text.find('\0')));
    } else if (a.rta_type == IFLA_STATS64 && value.size() >= sizeof(rtnl_link_stats64)) {
      rtnl_link_stats64 s;
      std::memcpy(&s, value.data(), sizeof s);
      Take(s, link);
      // 64-bit counters win in either order: they overwrite earlier 32-bit ones, and this flag
      // makes a later IFLA_STATS be skipped.
      stats64 = true;
    } else if (a.rta_type == IFLA_STATS && value.size() >= sizeof(rtnl_link_stats) && !stats64) {
      rtnl_link_stats s;  // kernels before 2.6.35; 32-bit counters
      std::memcpy(&s, value.data(), sizeof s);
      Take(s, link);
      stats32 = true;
    }
    // The last attribute may lack its padding: with 13 bytes left and a length of 13, the step is
    // min(16, 13) = 13, which ends the loop.
    attrs = attrs.subspan(std::min(RtaAlign(a.rta_len), attrs.size()));
  }
  if (link.name.empty() || !(stats64 || stats32)) {
    ++bad;
    return;
  }
  out.push_back(std::move(link));
}

Error BadMessages(std::size_t n) {
  return Error("interface counters dump: " + std::to_string(n) +
               " interfaces without a name or counters, or damaged; the kernel's reply format is not the "
               "expected one");
}

}  // namespace

std::optional<std::uint64_t> StatNamed(const LinkStats& l, std::string_view file) {
  if (file == "rx_bytes") return l.rx_bytes;
  if (file == "tx_bytes") return l.tx_bytes;
  if (file == "rx_packets") return l.rx_packets;
  if (file == "tx_packets") return l.tx_packets;
  if (file == "rx_errors") return l.rx_errors;
  if (file == "tx_errors") return l.tx_errors;
  if (file == "rx_dropped") return l.rx_dropped;
  if (file == "tx_dropped") return l.tx_dropped;
  return std::nullopt;
}

Result<std::vector<LinkStats>> ParseLinkStatsReply(std::span<const std::uint8_t> bytes) {
  std::vector<LinkStats> out;
  std::size_t bad = 0;
  auto part = netlink::WalkReply(bytes, [&](const netlink::Message& m) { AddLink(m, out, bad); });
  if (!part) return part.Err();
  if (*part != netlink::Part::kDone)
    return Error("interface counters dump: the reply ends before its end message");
  if (bad != 0) return BadMessages(bad);
  return out;
}

Result<std::vector<LinkStats>> DumpLinkStats() {
  auto socket = netlink::Socket::Open(NETLINK_ROUTE);
  if (!socket) return socket.Err();
  ifinfomsg req{};
  req.ifi_family = AF_UNSPEC;
  std::vector<LinkStats> out;
  std::size_t bad = 0;
  Error err = socket->Dump(
      RTM_GETLINK, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&req), sizeof req),
      [&](const netlink::Message& m) { AddLink(m, out, bad); });
  if (err) return Error("interface counters dump: " + err.Message());
  if (bad != 0) return BadMessages(bad);
  return out;
}

}  // namespace ostrel::platform::procfs
