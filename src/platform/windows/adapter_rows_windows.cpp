// The interface table (GetIfTable2) as rows for the network adapter counters: one call
// gives every interface's totals, where the counter library needs a query per run.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <string>

#include "platform/windows/adapters_addresses.h"
#include "platform/windows/native_rows.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

// GetIfTable2 allocates the table, and FreeMibTable must release it; as a deleter it runs on every
// way out.
struct FreeTable {
  void operator()(MIB_IF_TABLE2* t) const { ::FreeMibTable(t); }
};

}  // namespace

// On failure out keeps what it held, since it is assigned only after the whole table is read.
Error NativeAdapterRows(std::vector<AdapterRow>& out) {
  MIB_IF_TABLE2* raw = nullptr;
  DWORD st = ::GetIfTable2(&raw);
  if (st != NO_ERROR || !raw) return Error("GetIfTable2 failed: " + SystemMessage(st));
  std::unique_ptr<MIB_IF_TABLE2, FreeTable> table(raw);
  // Two lists put hardware interfaces first while each group keeps the table's order: virtual A,
  // hardware B, virtual C, hardware D come out as B, D, A, C.
  std::vector<AdapterRow> hardware, other;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& r = table->Table[i];
    AdapterRow row;
    row.Description = Narrow(r.Description);
    row.InOctets = r.InOctets;
    row.OutOctets = r.OutOctets;
    // The table counts unicast and non-unicast packets apart; the row wants their sum.
    row.InPackets = r.InUcastPkts + r.InNUcastPkts;
    row.OutPackets = r.OutUcastPkts + r.OutNUcastPkts;
    row.InErrors = r.InErrors;
    row.OutErrors = r.OutErrors;
    row.InDiscards = r.InDiscards;
    row.OutDiscards = r.OutDiscards;
    row.LinkSpeed = KnownLinkSpeed(r.ReceiveLinkSpeed, r.TransmitLinkSpeed);
    (r.InterfaceAndOperStatusFlags.HardwareInterface ? hardware : other).push_back(std::move(row));
  }
  out = std::move(hardware);
  out.insert(out.end(), std::make_move_iterator(other.begin()), std::make_move_iterator(other.end()));
  return Error();
}

// Replaces out on success and empties it when there are no adapters; on other errors the caller's
// rows stay.
Error NativeAdapterConfigurationRows(std::vector<Win32_NetworkAdapterConfiguration>& out) {
  std::vector<unsigned char> buf;
  // The skipped address lists are not read below; unicast addresses still come.
  ULONG rc = ReadAdaptersAddresses(GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER, buf);
  if (rc == ERROR_NO_DATA) {
    out.clear();
    return Error();
  }
  if (rc != NO_ERROR) return Error("GetAdaptersAddresses failed: " + SystemMessage(rc));
  out.clear();
  // The entries and all they point to lie inside buf, so buf has to outlive this loop.
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    if (!IsIpEnabledAdapter(a->IfType, a->Ipv4Enabled, a->Ipv6Enabled, a->FirstUnicastAddress != nullptr)) continue;
    Win32_NetworkAdapterConfiguration row;
    row.Description = Narrow(a->Description);
    row.MACAddress = MacAddressText(a->PhysicalAddress, a->PhysicalAddressLength);
    // IfIndex is 0 on an adapter without IPv4, which then goes by its IPv6 index.
    row.InterfaceIndex = a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex;
    // An adapter with only IPv6 addresses gets an empty list, not an absent one.
    row.IPv4.emplace();
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (sa && sa->sa_family == AF_INET)
        row.IPv4->push_back(ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr));
    }
    out.push_back(std::move(row));
  }
  return Error();
}

}  // namespace ostrel::platform
