/*
 * Answers network adapter counter paths from interface rows the caller supplies. A path is split
 * into an instance and an entry of the counter table; the entry's function then computes the value
 * from the row whose converted description matches the instance. The other public helpers turn raw
 * interface facts into a link speed, an address text and an enabled flag. No state is kept between
 * calls.
 */
#include "platform/adapter_counters.h"

#include <cctype>
#include <limits>

#include "util/string_util.h"

namespace ostrel::platform {
namespace {

struct CounterDef {
  std::string_view name;
  CounterType type;
  std::uint64_t (*value)(const AdapterRow&);
};

// IsAdapterCounterPath and AdapterCounterSample both search this table through Split, so an entry
// added here reaches both.
constexpr CounterDef kCounters[] = {
    {"Bytes Received/sec", CounterType::kRate, [](const AdapterRow& r) { return r.InOctets; }},
    {"Bytes Sent/sec", CounterType::kRate, [](const AdapterRow& r) { return r.OutOctets; }},
    {"Bytes Total/sec", CounterType::kRate, [](const AdapterRow& r) { return r.InOctets + r.OutOctets; }},
    {"Packets Received/sec", CounterType::kRate, [](const AdapterRow& r) { return r.InPackets; }},
    {"Packets Sent/sec", CounterType::kRate, [](const AdapterRow& r) { return r.OutPackets; }},
    {"Packets/sec", CounterType::kRate, [](const AdapterRow& r) { return r.InPackets + r.OutPackets; }},
    {"Packets Received Errors", CounterType::kRawCount, [](const AdapterRow& r) { return r.InErrors; }},
    {"Packets Outbound Errors", CounterType::kRawCount, [](const AdapterRow& r) { return r.OutErrors; }},
    {"Packets Received Discarded", CounterType::kRawCount, [](const AdapterRow& r) { return r.InDiscards; }},
    {"Packets Outbound Discarded", CounterType::kRawCount, [](const AdapterRow& r) { return r.OutDiscards; }},
    {"Current Bandwidth", CounterType::kRawCount, [](const AdapterRow& r) { return r.LinkSpeed; }},
};

struct AdapterPath {
  // A view into the path given to Split, valid as long as that text lives.
  std::string_view instance;
  const CounterDef* counter = nullptr;
};

AdapterPath Split(std::string_view path) {
  AdapterPath p;
  // Length of the matched object prefix, 0 for no match. For "\Network Interface(eth0)\Bytes
  // Sent/sec" it is 19, the close is at 23 and the counter name starts at 25.
  std::size_t open = 0;
  for (std::string_view object :
       {std::string_view("\\Network Interface("), std::string_view("\\Network Adapter(")})
    if (path.size() > object.size() && SameTextIgnoringCase(path.substr(0, object.size()), object))
      open = object.size();
  if (open == 0) return p;
  // Searched from the end, so parentheses inside the instance do not cut it short.
  std::size_t close = path.rfind(")\\");
  if (close == std::string_view::npos || close < open) return p;
  std::string_view counter = path.substr(close + 2);
  for (const auto& c : kCounters)
    if (SameTextIgnoringCase(counter, c.name)) p.counter = &c;
  p.instance = path.substr(open, close - open);
  return p;
}

// Totals are unsigned but a sample's value is signed; a plain cast of one above the signed maximum
// would turn negative.
std::int64_t Clamp(std::uint64_t v) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(v > kMax ? kMax : v);
}

}  // namespace

std::uint64_t KnownLinkSpeed(std::uint64_t receive, std::uint64_t transmit) {
  constexpr std::uint64_t kUnknown = ~std::uint64_t{0};
  // All bits set is also the largest number, so left alone it would win the comparison below.
  if (receive == kUnknown) receive = 0;
  if (transmit == kUnknown) transmit = 0;
  return receive > transmit ? receive : transmit;
}

bool IsIpEnabledAdapter(std::uint32_t interface_type, bool ipv4_enabled, bool ipv6_enabled, bool has_address) {
  constexpr std::uint32_t kSoftwareLoopback = 24, kTunnel = 131;
  if (interface_type == kSoftwareLoopback || interface_type == kTunnel) return false;
  return ipv4_enabled || ipv6_enabled || has_address;
}

std::string MacAddressText(const unsigned char* bytes, std::size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    // High half of the byte first: 0x1A gives "1", then "A".
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

// "LAN (Fast) #2" becomes "LAN [Fast] _2", free of the characters that delimit an instance in a
// path.
std::string AdapterInstanceName(std::string_view description) {
  std::string name(description);
  for (char& c : name) {
    if (c == '(') c = '[';
    if (c == ')') c = ']';
    if (c == '#' || c == '/' || c == '\\') c = '_';
  }
  return name;
}

bool IsAdapterCounterPath(std::string_view path) { return Split(path).counter != nullptr; }

CounterSample AdapterCounterSample(std::string_view path, const std::vector<AdapterRow>& rows,
                                   std::int64_t timestamp) {
  CounterSample s;
  const AdapterPath p = Split(path);
  // Checked before the rows, so an unknown counter gives kCounterNoCounter even when the instance
  // is unknown too.
  if (!p.counter) {
    s.Status = kCounterNoCounter;
    return s;
  }
  for (const auto& row : rows) {
    // The path carries the converted name, so the row's description is converted before comparing.
    if (!SameTextIgnoringCase(AdapterInstanceName(row.Description), p.instance)) continue;
    s.Type = p.counter->type;
    s.FirstValue = Clamp(p.counter->value(row));
    s.TimeStamp = timestamp;
    return s;
  }
  s.Status = kCounterNoInstance;
  return s;
}

}  // namespace ostrel::platform
