/*
 * Joins the states of the IPv4 and IPv6 socket tables, IPv4 first; if either table fails, its
 * error is returned and no partial list.
 */
#include "platform/tcp_table.h"

namespace ostrel::platform {

Result<std::vector<std::uint32_t>> TcpStatesOfBothTables() {
  // Only states are used, so the costly owner lookup is left out.
  auto v4 = GetTcpTable(TcpOwners::kNone);
  if (!v4) return v4.Err();
  auto v6 = GetTcp6Table();
  if (!v6) return v6.Err();
  std::vector<std::uint32_t> states;
  states.reserve(v4->size() + v6->size());
  for (const auto& r : *v4) states.push_back(r.dwState);
  for (const auto& r : *v6) states.push_back(r.State);
  return states;
}

}  // namespace ostrel::platform
