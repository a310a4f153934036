/*
 * Reads the system's IPv4 and IPv6 TCP connection tables and copies them into the program's own
 * row types. Both readers get raw bytes from one shared helper, view them as the table struct of
 * their address family and copy row by row, so no result points into the buffer. When the helper
 * fails, they pass its error on.
 */
#include <winsock2.h>
#include <ws2tcpip.h>
// iphlpapi.h needs the socket headers first.
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "platform/tcp_table.h"

namespace ostrel::platform {
namespace {

Result<std::vector<unsigned char>> ExtendedTable(ULONG family) {
  DWORD size = 0;
  DWORD rc = ::GetExtendedTcpTable(nullptr, &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
  if (rc != ERROR_INSUFFICIENT_BUFFER) return Error("GetExtendedTcpTable failed: " + std::to_string(rc));
  // Connections opened between the sizing and the reading grow the table: size again.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // An eighth of headroom absorbs some growth: 800 reported bytes give a 900-byte buffer. A try
    // that is still too small leaves the newly needed size in `size` for the next one.
    std::vector<unsigned char> buf(size + size / 8);
    size = static_cast<DWORD>(buf.size());
    rc = ::GetExtendedTcpTable(buf.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_ALL, 0);
    if (rc == NO_ERROR) return buf;
    if (rc != ERROR_INSUFFICIENT_BUFFER) break;
  }
  return Error("GetExtendedTcpTable failed: " + std::to_string(rc));
}

}  // namespace

Result<std::vector<MibTcpRowOwnerPid>> GetTcpTable(TcpOwners) {
  auto buf = ExtendedTable(AF_INET);
  if (!buf) return buf.Err();
  const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buf->data());
  std::vector<MibTcpRowOwnerPid> out;
  out.reserve(table->dwNumEntries);
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& r = table->table[i];
    // Ports stay in network byte order: on a little-endian host port 80 arrives as 20480.
    out.push_back({r.dwState, r.dwLocalAddr, r.dwLocalPort, r.dwRemoteAddr, r.dwRemotePort, r.dwOwningPid});
  }
  return out;
}

Result<std::vector<MibTcp6Row>> GetTcp6Table() {
  auto buf = ExtendedTable(AF_INET6);
  if (!buf) return buf.Err();
  const auto* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(buf->data());
  std::vector<MibTcp6Row> out;
  out.reserve(table->dwNumEntries);
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const auto& r = table->table[i];
    // The owning process id and the scope ids are not carried over.
    MibTcp6Row row;
    row.State = r.dwState;
    std::memcpy(row.LocalAddr.data(), r.ucLocalAddr, 16);
    row.dwLocalPort = r.dwLocalPort;
    std::memcpy(row.RemoteAddr.data(), r.ucRemoteAddr, 16);
    row.dwRemotePort = r.dwRemotePort;
    out.push_back(row);
  }
  return out;
}

Result<std::vector<std::uint32_t>> GetTcpStates() { return TcpStatesOfBothTables(); }

}  // namespace ostrel::platform
