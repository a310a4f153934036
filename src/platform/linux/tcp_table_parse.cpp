/*
 * Parses the text of the kernel's TCP tables into ProcTcpRow and converts rows to the Windows
 * table layout. In between, a row holds addresses as network-order bytes and ports as host-order
 * numbers; ToMibRow and ToMib6Row rearrange them at the end. MibStateOf serves the netlink reader
 * as well, so both sources give the same state numbers.
 */
#include "platform/linux/tcp_table_parse.h"

#include <cstring>

#include "platform/linux/text_fields.h"

namespace ostrel::platform::procfs {
namespace {

// The kernel prints each 32-bit word of the address as the hex of the word in memory
// (host) order; the bytes in memory are the address's network-order bytes.
bool ParseAddr(std::string_view hex, int words, std::uint8_t* out) {
  // The exact length, 8 or 32 digits, keeps substr in range and rejects an address of the other
  // family.
  if (hex.size() != static_cast<std::size_t>(words) * 8) return false;
  for (int w = 0; w < words; ++w) {
    std::uint32_t v = 0;
    if (!ParseNumber(hex.substr(static_cast<std::size_t>(w) * 8, 8), v, 16)) return false;
    // On a little-endian host 0100007F is stored as 7F 00 00 01, which is 127.0.0.1.
    std::memcpy(out + w * 4, &v, 4);
  }
  return true;
}

// The port is printed as a plain number, so it needs no byte handling: 0050 is port 80.
bool ParseEndpoint(std::string_view f, bool v6, std::uint8_t* addr, std::uint16_t& port) {
  std::size_t colon = f.find(':');
  if (colon == std::string_view::npos) return false;
  return ParseAddr(f.substr(0, colon), v6 ? 4 : 1, addr) && ParseNumber(f.substr(colon + 1), port, 16);
}

}  // namespace

std::uint32_t MibStateOf(unsigned kernel_state) {
  switch (kernel_state) {
    case 0x01:
      return tcpstate::kEstab;
    case 0x02:
      return tcpstate::kSynSent;
    case 0x03:
      return tcpstate::kSynRcvd;
    case 0x04:
      return tcpstate::kFinWait1;
    case 0x05:
      return tcpstate::kFinWait2;
    case 0x06:
      return tcpstate::kTimeWait;
    case 0x07:
      return tcpstate::kClosed;
    case 0x08:
      return tcpstate::kCloseWait;
    case 0x09:
      return tcpstate::kLastAck;
    case 0x0A:
      return tcpstate::kListen;
    case 0x0B:
      return tcpstate::kClosing;
    case 0x0C:
      return tcpstate::kSynRcvd;  // a request socket not yet accepted
    default:
      return 0;
  }
}

std::vector<ProcTcpRow> ParseProcNetTcp(std::string_view text, bool v6) {
  std::vector<ProcTcpRow> out;
  std::string_view line;
  NextLine(text, line);  // header
  while (NextLine(text, line)) {
    std::string_view rest = line;
    std::string_view sl = NextField(rest);
    if (sl.empty() || sl.back() != ':') continue;
    ProcTcpRow row;
    unsigned st = 0;
    // The fields are consumed left to right, so the order of these tests matters; a line that
    // fails one is dropped without failing the table.
    if (!ParseEndpoint(NextField(rest), v6, row.local.data(), row.local_port) ||
        !ParseEndpoint(NextField(rest), v6, row.remote.data(), row.remote_port) ||
        !ParseNumber(NextField(rest), st, 16))
      continue;
    row.state = MibStateOf(st);
    NextField(rest);  // tx_queue:rx_queue
    NextField(rest);  // tr:tm->when
    NextField(rest);  // retrnsmt
    NextField(rest);  // uid
    NextField(rest);  // timeout
    row.inode = NumberOr0(NextField(rest));
    out.push_back(row);
  }
  return out;
}

// Swaps the two bytes: port 80, 0x0050, becomes 0x5000.
std::uint32_t PortForm(std::uint16_t port) {
  return static_cast<std::uint32_t>(((port & 0xFFu) << 8) | (port >> 8));
}

std::uint32_t AddrForm(const std::uint8_t* b) {
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

// Takes four address bytes, so it suits IPv4 rows; GetTcpTable passes pid 0 when no owner was
// found.
MibTcpRowOwnerPid ToMibRow(const ProcTcpRow& row, std::uint32_t pid) {
  MibTcpRowOwnerPid m;
  m.dwState = row.state;
  m.dwLocalAddr = AddrForm(row.local.data());
  m.dwLocalPort = PortForm(row.local_port);
  m.dwRemoteAddr = AddrForm(row.remote.data());
  m.dwRemotePort = PortForm(row.remote_port);
  m.dwOwningPid = pid;
  return m;
}

MibTcp6Row ToMib6Row(const ProcTcpRow& row) {
  MibTcp6Row m;
  m.State = row.state;
  // Stays in network order as a byte array, unlike the IPv4 address.
  m.LocalAddr = row.local;
  m.dwLocalPort = PortForm(row.local_port);
  m.RemoteAddr = row.remote;
  m.dwRemotePort = PortForm(row.remote_port);
  return m;
}

}  // namespace ostrel::platform::procfs
