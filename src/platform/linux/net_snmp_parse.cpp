/*
 * Finds the first line of the protocol, taken as the header, and the next line with the same key,
 * then pairs their fields by position until either runs out. Values that do not parse are left
 * out, and nothing after that pair is read.
 */
#include "platform/linux/net_snmp_parse.h"

#include "platform/linux/text_fields.h"

namespace ostrel::platform::procfs {

std::map<std::string, std::int64_t, std::less<>> ParseNetSnmp(std::string_view text,
                                                              std::string_view protocol) {
  std::map<std::string, std::int64_t, std::less<>> out;
  std::string_view line, header;
  while (NextLine(text, line)) {
    std::string_view rest = line;
    std::string_view key = NextField(rest);
    // Length and colon are tested too, so "Udp" does not match "UdpLite:".
    if (key.size() != protocol.size() + 1 || key.substr(0, protocol.size()) != protocol || key.back() != ':')
      continue;
    if (header.empty()) {
      header = rest;
      continue;
    }
    std::string_view names = header;
    for (;;) {
      std::string_view n = NextField(names);
      std::string_view v = NextField(rest);
      if (n.empty() || v.empty()) break;
      std::int64_t x = 0;
      if (ParseNumber(v, x)) out.emplace(std::string(n), x);
    }
    break;
  }
  return out;
}

}  // namespace ostrel::platform::procfs
