#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/linux/procfs_read.h"
#include "platform/linux/socket_owners.h"
#include "platform/linux/tcp_diag.h"
#include "platform/linux/tcp_table_parse.h"
#include "platform/tcp_table.h"
#include "util/no_destructor.h"

namespace ostrel::platform {
namespace {

// missing_ok: a kernel without the protocol has no table, which means no sockets.
Result<std::vector<procfs::ProcTcpRow>> ReadProcTable(const char* path, bool v6, bool missing_ok) {
  std::string text;
  if (int err = procfs::ReadKernelFile(path, text); err != 0) {
    if (err == ENOENT && missing_ok) return std::vector<procfs::ProcTcpRow>{};
    return Error(std::string("read ") + path + ": " + std::strerror(err));
  }
  return procfs::ParseProcNetTcp(text, v6);
}

// The netlink dump, or the /proc file where netlink is not available (no sock_diag in the
// kernel, a sandbox refusing netlink sockets).
Result<std::vector<procfs::ProcTcpRow>> ReadTable(bool v6) {
  auto rows = procfs::DumpTcpSockets(v6 ? AF_INET6 : AF_INET);
  if (rows) return rows;
  return v6 ? ReadProcTable("/proc/net/tcp6", true, true) : ReadProcTable("/proc/net/tcp", false, false);
}

bool IsListenerRow(const procfs::ProcTcpRow& r) {
  static constexpr std::array<std::uint8_t, 16> kZero{};
  return r.remote_port == 0 && r.remote == kZero;
}

}  // namespace

Result<std::vector<MibTcpRowOwnerPid>> GetTcpTable(TcpOwners owners) {
  auto rows = ReadTable(false);
  if (!rows) return rows.Err();
  std::unordered_set<std::uint64_t> wanted;
  if (owners != TcpOwners::kNone) {
    for (const auto& r : *rows)
      if (r.inode != 0 && (owners == TcpOwners::kAll || IsListenerRow(r))) wanted.insert(r.inode);
  }
  // Walks every process's descriptors only when the socket set has changed.
  static NoDestructor<procfs::SocketOwnerCache> owners_cache;  // task threads use it until exit
  auto found = owners_cache->Owners(wanted);
  std::vector<MibTcpRowOwnerPid> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) {
    auto it = found.find(r.inode);
    out.push_back(procfs::ToMibRow(r, it == found.end() ? 0 : it->second));
  }
  return out;
}

Result<std::vector<MibTcp6Row>> GetTcp6Table() {
  auto rows = ReadTable(true);
  if (!rows) return rows.Err();
  std::vector<MibTcp6Row> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(procfs::ToMib6Row(r));
  return out;
}

Result<std::vector<std::uint32_t>> GetTcpStates() {
  auto rows = procfs::DumpTcpSocketsOfBothFamilies();
  if (!rows) return TcpStatesOfBothTables();  // a kernel without the older request form
  std::vector<std::uint32_t> states;
  states.reserve(rows->size());
  for (const auto& r : *rows) states.push_back(r.state);
  return states;
}

}  // namespace ostrel::platform
