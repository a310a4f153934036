/*
 * Joins the rows of the TCP table to the processes that own them. BuildListeners separates
 * listeners from connections and counts the connections of each listener by key. FillNet then
 * groups the finished map by process id and rewrites the Net of each process. HostAddressForms
 * supplies the extra addresses under which BuildListeners registers a listener.
 */
#include "agent/counter/task_proc_net.h"

#include <unordered_map>

#include "platform/net_interfaces.h"

namespace ostrel::counter {

std::int64_t AddrPortKey(std::int32_t addr_form, std::uint16_t port_form) {
  // Widened before multiplying, so a negative form cannot overflow; form 1 with port 80 gives
  // 65616.
  return static_cast<std::int64_t>(addr_form) * 65536 + port_form;
}

std::int32_t AddrFormOf(const std::vector<std::uint8_t>& b) {
  if (b.size() != 4) return 0;
  std::uint32_t v = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
                    (std::uint32_t{b[3]} << 24);
  return static_cast<std::int32_t>(v);
}

ListenerMap BuildListeners(const std::vector<platform::MibTcpRowOwnerPid>& rows,
                           const std::vector<std::int32_t>& host_addr_forms) {
  ListenerMap listeners;
  // Held back until all rows are read, since a connection may come before its listener in the
  // table.
  std::vector<std::int64_t> connections;
  for (const auto& r : rows) {
    auto port = static_cast<std::uint16_t>(r.dwLocalPort & 0xFFFF);
    auto addr = static_cast<std::int32_t>(r.dwLocalAddr);
    std::int64_t key = AddrPortKey(addr, port);
    if (r.dwRemoteAddr != 0 || r.dwRemotePort != 0) {
      connections.push_back(key);
      continue;
    }
    // Any key but 0 (no address, no port): an address whose last octet is 128 or more
    // has a negative form, and its listeners count all the same.
    if (key == 0) continue;
    auto l = std::make_shared<IpPort>();
    l->localip = addr;
    // Ports above 32767 turn negative here (50000 becomes -15536); FillNet casts them back.
    l->localport = static_cast<std::int16_t>(port);
    l->ilocaladdr = key;
    l->inode = static_cast<std::int32_t>(r.dwOwningPid);
    listeners[key] = l;
    // The same record under each key, so a connection to any of these addresses raises one shared
    // count.
    for (std::int32_t host : host_addr_forms) listeners[AddrPortKey(host, port)] = l;
  }
  for (std::int64_t key : connections) {
    auto it = listeners.find(key);
    if (it != listeners.end()) it->second->conn++;
  }
  return listeners;
}

void FillNet(std::vector<ProcessPerfInfo>& list, const ListenerMap& listeners) {
  std::unordered_map<std::int32_t, std::vector<const IpPort*>> by_pid;
  for (const auto& [key, l] : listeners) by_pid[l->inode].push_back(l.get());
  for (auto& p : list) {
    p.Net.clear();
    p.File.clear();
    auto it = by_pid.find(p.Pid);
    if (it == by_pid.end()) continue;
    for (const IpPort* l : it->second)
      p.Net.push_back(ProcNetPerf{l->localip, static_cast<std::uint16_t>(l->localport), l->conn});
  }
}

std::vector<std::int32_t> HostAddressForms() {
  std::vector<std::int32_t> out;
  auto list = platform::ListNetInterfaces();
  if (!list) return out;
  for (const auto& n : *list)
    for (const auto& a : n.Addresses)
      if (a.Addr.size() == 4) out.push_back(AddrFormOf(a.Addr));
  return out;
}

}  // namespace ostrel::counter
