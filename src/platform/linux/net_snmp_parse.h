// /proc/net/snmp: protocol counters as pairs of header and value lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ostrel::platform::procfs {

// The counters of one protocol ("Tcp"), by name ("CurrEstab").
std::map<std::string, std::int64_t, std::less<>> ParseNetSnmp(std::string_view text,
                                                              std::string_view protocol);

}  // namespace ostrel::platform::procfs
