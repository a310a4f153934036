/*
 * Lists the IP-enabled adapters through WMI, reads their counters in one batch and packs the rates
 * under a hashed description. GetNicUsage builds the counter paths from NicInstanceName and
 * NicCounterPrefix and fills in missing addresses with AdapterAddresses. GetNicUtil converts the
 * readings to the pack's form and sends the description texts, and TaskNET::process adds the
 * header. The counter object's name is chosen once and shared by the whole process behind a mutex.
 */
#include "agent/counter/task_net.h"

#include <re2/re2.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>

#include "agent/data/data_channels.h"
#include "lang/pack/text_pack.h"
#include "osinfo/pdh/collect_query.h"
#include "osinfo/pdh/pdh.h"
#include "osinfo/wmi/wmi.h"
#include "util/hash/hash.h"
#include "util/no_destructor.h"
#include "util/safe_for.h"

namespace ostrel::counter {
namespace {

// Matches a run of characters other than letters, digits, square brackets, hyphens and spaces;
// because of the plus, a whole run becomes one underscore. The static keeps the pattern from being
// compiled again on each call.
const RE2& InstanceFilter() {
  static NoDestructor<RE2> filter(R"([^A-Za-z0-9\[\]\-\p{L} ]+)");
  return *filter;
}

// Gives two lowercase digits per byte with colons between them, so 0, 26, 255 becomes 00:1a:ff.
// The buffer's four characters fit the longest piece: a colon, two digits and the terminator.
std::string HexPairs(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, i ? ":%02x" : "%02x", bytes[i]);
    out += hex;
  }
  return out;
}

// Folds only ASCII letters, which is enough for the hex digits compared here and does not depend
// on the locale.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An empty prefix means that no choice has been made yet; the mutex covers both the test and the
// assignment.
struct PrefixState {
  std::mutex mutex;
  std::string prefix;
};

PrefixState& Prefix() {
  static NoDestructor<PrefixState> state;
  return *state;
}

}  // namespace

// Turns an adapter description into the form used as a counter instance name: Fast(R) Card #2
// becomes fast[r] card _2. Parentheses must become brackets before the filter runs, or it would
// replace them with underscores.
std::string NicInstanceName(std::string_view description) {
  std::string name(description);
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '(') c = '[';
    if (c == ')') c = ']';
  }
  RE2::GlobalReplace(&name, InstanceFilter(), "_");
  return name;
}

std::vector<std::uint32_t> AdapterAddresses(const platform::Win32_NetworkAdapterConfiguration& row,
                                            const std::vector<platform::InterfaceRecord>& interfaces) {
  for (const auto& n : interfaces) {
    if (n.Index != row.InterfaceIndex) continue;
    // The index alone is not enough. If the hardware address differs, the search ends with no
    // addresses, so the row does not get those of another adapter.
    if (!SameIgnoringCase(row.MACAddress, HexPairs(n.HardwareAddr))) break;
    return platform::IPv4Numbers(n);
  }
  return {};
}

// The first instance asked about decides for the rest of the process; later calls return the
// stored name whatever their instance is. Network Adapter is used if its path validates, otherwise
// Network Interface. The returned copy is made while the lock is still held.
std::string NicCounterPrefix(const std::string& instance) {
  auto& st = Prefix();
  std::lock_guard lock(st.mutex);
  if (st.prefix.empty()) {
    if (pdh::PdhValidatePath("\\Network Adapter(" + instance + ")\\Packets Sent/sec") != pdh::kStatusOk) {
      pdh::PdhValidatePath("\\Network Interface(" + instance + ")\\Packets Sent/sec");
      st.prefix = "Network Interface";
    } else {
      st.prefix = "Network Adapter";
    }
  }
  return st.prefix;
}

std::vector<NetworkPerformance> GetNicUsage(Error* error) {
  std::vector<platform::Win32_NetworkAdapterConfiguration> rows;
  if (Error err = wmi::Query(
          wmi::CreateQuery<platform::Win32_NetworkAdapterConfiguration>("Where IPEnabled= True"), rows)) {
    // The caller can tell a failed query from a host without matching adapters only through this
    // pointer, since both give an empty list.
    if (error) *error = err;
    return {};
  }
  // The interface list is read only for rows that came without their addresses.
  std::optional<Result<std::vector<platform::InterfaceRecord>>> interfaces;
  if (std::any_of(rows.begin(), rows.end(), [](const auto& r) { return !r.IPv4; }))
    interfaces = platform::ListNetInterfaces();
  // Every adapter's counters come from one collection.
  static constexpr const char* kCounters[] = {
      "Packets Sent/sec",           "Packets Received/sec",      "Bytes Sent/sec",
      "Bytes Received/sec",         "Packets Outbound Errors",   "Packets Received Errors",
      "Packets Outbound Discarded", "Packets Received Discarded"};
  constexpr std::size_t kPerAdapter = std::size(kCounters);
  std::vector<std::string> paths;
  paths.reserve(rows.size() * kPerAdapter);
  for (const auto& row : rows) {
    std::string instance = NicInstanceName(row.Description);
    std::string base = "\\";
    base += NicCounterPrefix(instance);
    base += '(';
    base += instance;
    base += ")\\";
    for (const char* c : kCounters) paths.push_back(base + c);
  }
  auto v = pdh::CollectQueryDoubles(paths);
  std::vector<NetworkPerformance> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // Eight values belong to each adapter, so the second one starts at index 8. The indexes below
    // follow the order of kCounters.
    const double* c = &v[i * kPerAdapter];
    NetworkPerformance n;
    n.Desc = row.Description;
    n.HwAddr = row.MACAddress;
    // Addresses from the WMI row take precedence. The interface list serves only rows without them
    // and only if it could be read; otherwise the address list stays empty.
    if (row.IPv4)
      n.IP = *row.IPv4;
    else if (interfaces && *interfaces)
      n.IP = AdapterAddresses(row, **interfaces);
    n.PacketOut = c[0];
    n.PacketIn = c[1];
    // The counters give bytes and the traffic fields hold bits, so 1000 bytes per second become
    // 8000.
    n.TrafficOut = c[2] * 8;
    n.TrafficIn = c[3] * 8;
    n.ErrorOut = c[4];
    n.ErrorIn = c[5];
    n.DroppedOut = c[6];
    n.DroppedIn = c[7];
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<NetPerf> GetNicUtil(const std::vector<NetworkPerformance>& adapters) {
  std::vector<NetPerf> out;
  for (const auto& a : adapters) {
    NetPerf p;
    auto desc = reinterpret_cast<const std::uint8_t*>(a.Desc.data());
    // Keeps the low 32 bits of the hash; a value with the top bit set shows up as negative. The
    // same number goes out with the text below, so the two can be matched.
    p.Desc =
        static_cast<std::int32_t>(static_cast<std::uint64_t>(HashAddr(desc, a.Desc.size())) & 0xFFFFFFFFu);
    data::SendHashText(textdiv::kNetDescription, p.Desc, a.Desc);
    // Writes the most significant byte first, so 0x01020304 gives 1, 2, 3, 4. Several addresses
    // share one flat list, four bytes each.
    for (std::uint32_t ip : a.IP) {
      p.IP.push_back(static_cast<std::uint8_t>(ip >> 24));
      p.IP.push_back(static_cast<std::uint8_t>(ip >> 16));
      p.IP.push_back(static_cast<std::uint8_t>(ip >> 8));
      p.IP.push_back(static_cast<std::uint8_t>(ip));
    }
    p.HwAddr = a.HwAddr;
    p.TrafficIn = a.TrafficIn;
    p.TrafficOut = a.TrafficOut;
    p.PacketIn = a.PacketIn;
    p.PacketOut = a.PacketOut;
    p.ErrorOut = a.ErrorOut;
    p.ErrorIn = a.ErrorIn;
    p.DroppedOut = a.DroppedOut;
    p.DroppedIn = a.DroppedIn;
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<NetPerf> GetNicUtil() { return GetNicUtil(GetNicUsage()); }

std::unique_ptr<Pack> TaskNET::process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                       std::int64_t now) {
  std::unique_ptr<SMNetPerfPack> pack;
  Safe("tasknet", [&] {
    auto p = std::make_unique<SMNetPerfPack>();
    p->Pcode = pcode;
    p->Oid = oid;
    p->Time = now;
    p->OS = os;
    p->Net = GetNicUtil();
    // Handed over only after the adapters are read, so a step that ends early returns null and not
    // a half-filled pack.
    pack = std::move(p);
  });
  return pack;
}

}  // namespace ostrel::counter
