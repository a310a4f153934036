// /proc/net/tcp and /proc/net/tcp6, and their rows in the Windows table forms.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/tcp_table.h"

namespace ostrel::platform::procfs {

struct ProcTcpRow {
  std::uint32_t state = 0;                // MIB_TCP_STATE value
  std::array<std::uint8_t, 16> local{};   // network order; IPv4 in the first 4 bytes
  std::array<std::uint8_t, 16> remote{};  //
  std::uint16_t local_port = 0;           // host order
  std::uint16_t remote_port = 0;
  std::uint64_t inode = 0;
};

// The kernel's state number ("0A" = listen) as a MIB_TCP_STATE value.
std::uint32_t MibStateOf(unsigned kernel_state);

// The table's rows; v6 selects the 32-digit address form. Malformed lines are skipped.
std::vector<ProcTcpRow> ParseProcNetTcp(std::string_view text, bool v6);

// A port in the Windows form: its network-order bytes in the low 16 bits.
std::uint32_t PortForm(std::uint16_t port);
// An IPv4 address (network-order bytes) in the Windows form.
std::uint32_t AddrForm(const std::uint8_t* bytes);

MibTcpRowOwnerPid ToMibRow(const ProcTcpRow& row, std::uint32_t pid);
MibTcp6Row ToMib6Row(const ProcTcpRow& row);

}  // namespace ostrel::platform::procfs
