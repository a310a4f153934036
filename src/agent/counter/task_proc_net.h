// Listening sockets of processes and the connections to each, from the IPv4 TCP table.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "agent/counter/task_proc_measure.h"
#include "platform/tcp_table.h"

namespace ostrel::counter {

// The working record of one table row.
struct IpPort {
  std::int32_t localip = 0;      // the address form of the table
  std::int16_t localport = 0;    // the port form of the table
  std::int64_t ilocaladdr = 0;   // the key of address and port
  std::int64_t iremoteaddr = 0;  // never filled
  std::int32_t conn = 0;
  std::int32_t inode = 0;  // the owning process id
};

// (address form sign-extended) x 65536 + port form (0..65535).
std::int64_t AddrPortKey(std::int32_t addr_form, std::uint16_t port_form);

// An IPv4 address (network-order bytes) in the table's address form.
std::int32_t AddrFormOf(const std::vector<std::uint8_t>& bytes);

// Listeners by key: each under its own key and under every host address with its port;
// each connection counted for the listener registered under the connection's key.
using ListenerMap = std::map<std::int64_t, std::shared_ptr<IpPort>>;
ListenerMap BuildListeners(const std::vector<platform::MibTcpRowOwnerPid>& rows,
                           const std::vector<std::int32_t>& host_addr_forms);

// Sets Net of every process from the listeners it owns (and File empty).
void FillNet(std::vector<ProcessPerfInfo>& list, const ListenerMap& listeners);

// The host's IPv4 addresses in the table's address form (none when the list fails).
std::vector<std::int32_t> HostAddressForms();

}  // namespace ostrel::counter
