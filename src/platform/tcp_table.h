// The host's TCP socket tables, in the raw forms of the Windows IP helper tables:
// addresses are their four network-order bytes read as a little-endian number, ports
// their two network-order bytes in the low 16 bits (port 80 reads 20480).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

// MIB_TCP_STATE values.
namespace tcpstate {
inline constexpr std::uint32_t kClosed = 1;
inline constexpr std::uint32_t kListen = 2;
inline constexpr std::uint32_t kSynSent = 3;
inline constexpr std::uint32_t kSynRcvd = 4;
inline constexpr std::uint32_t kEstab = 5;
inline constexpr std::uint32_t kFinWait1 = 6;
inline constexpr std::uint32_t kFinWait2 = 7;
inline constexpr std::uint32_t kCloseWait = 8;
inline constexpr std::uint32_t kClosing = 9;
inline constexpr std::uint32_t kLastAck = 10;
inline constexpr std::uint32_t kTimeWait = 11;
inline constexpr std::uint32_t kDeleteTcb = 12;
}  // namespace tcpstate

struct MibTcpRowOwnerPid {
  std::uint32_t dwState = 0;
  std::uint32_t dwLocalAddr = 0;
  std::uint32_t dwLocalPort = 0;
  std::uint32_t dwRemoteAddr = 0;
  std::uint32_t dwRemotePort = 0;
  std::uint32_t dwOwningPid = 0;  // 0 when not looked up or unknown
};

struct MibTcp6Row {
  std::uint32_t State = 0;
  std::array<std::uint8_t, 16> LocalAddr{};
  std::uint32_t dwLocalPort = 0;
  std::array<std::uint8_t, 16> RemoteAddr{};
  std::uint32_t dwRemotePort = 0;
};

// Which rows get their owning process id (finding owners costs a walk over processes).
enum class TcpOwners { kNone, kListeners, kAll };

// The IPv4 table, all states.
Result<std::vector<MibTcpRowOwnerPid>> GetTcpTable(TcpOwners owners);
// The IPv6 table, all states.
Result<std::vector<MibTcp6Row>> GetTcp6Table();
// The MIB_TCP_STATE of every TCP socket, IPv4 and IPv6, in no particular order: what
// socket counts by state need, read in one pass where the system allows.
Result<std::vector<std::uint32_t>> GetTcpStates();
// The same from GetTcpTable and GetTcp6Table, one table after the other.
Result<std::vector<std::uint32_t>> TcpStatesOfBothTables();

}  // namespace ostrel::platform
