// The socket table rendered in the layout of the Windows netstat command, so that one
// reading of the listing serves every platform.
#include <cstdio>

#include "platform/netstat_listing.h"

namespace ostrel::platform {
namespace {

const char* StateName(std::uint32_t state) {
  switch (state) {
    case tcpstate::kClosed:
      return "CLOSED";
    case tcpstate::kListen:
      return "LISTENING";
    case tcpstate::kSynSent:
      return "SYN_SENT";
    case tcpstate::kSynRcvd:
      return "SYN_RECEIVED";
    case tcpstate::kEstab:
      return "ESTABLISHED";
    case tcpstate::kFinWait1:
      return "FIN_WAIT_1";
    case tcpstate::kFinWait2:
      return "FIN_WAIT_2";
    case tcpstate::kCloseWait:
      return "CLOSE_WAIT";
    case tcpstate::kClosing:
      return "CLOSING";
    case tcpstate::kLastAck:
      return "LAST_ACK";
    case tcpstate::kTimeWait:
      return "TIME_WAIT";
    case tcpstate::kDeleteTcb:
      return "DELETE_TCB";
    default:
      return "UNKNOWN";
  }
}

// The raw table forms: the address's first octet is the lowest byte, the port is in network
// order in the low 16 bits.
std::string Endpoint(std::uint32_t addr, std::uint32_t port) {
  const unsigned p = ((port & 0xffu) << 8) | ((port >> 8) & 0xffu);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u.%u:%u", addr & 0xffu, (addr >> 8) & 0xffu, (addr >> 16) & 0xffu,
                (addr >> 24) & 0xffu, p);
  return buf;
}

std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

}  // namespace

std::string RenderNetstatListing(const std::vector<MibTcpRowOwnerPid>& rows) {
  std::string out = "\nActive Connections\n\n  Proto  Local Address          Foreign Address        State\n";
  for (const auto& r : rows) {
    out += "  TCP    ";
    out += Padded(Endpoint(r.dwLocalAddr, r.dwLocalPort), 23);
    out += Padded(Endpoint(r.dwRemoteAddr, r.dwRemotePort), 23);
    out += StateName(r.dwState);
    out += '\n';
  }
  return out;
}

Result<std::string> NetstatListing() {
  auto rows = GetTcpTable(TcpOwners::kNone);
  if (!rows) return rows.Err();
  return RenderNetstatListing(*rows);
}

}  // namespace ostrel::platform
