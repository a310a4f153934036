// "Key: value" kernel tables: /proc/meminfo (kB values, given in bytes) and /proc/vmstat.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ostrel::platform::procfs {

// Every "Name: value [kB]" line; values with the kB unit are multiplied by 1024.
std::map<std::string, std::uint64_t, std::less<>> ParseMemInfo(std::string_view text);

// Every "name value" line of /proc/vmstat.
std::map<std::string, std::uint64_t, std::less<>> ParseVmStat(std::string_view text);

}  // namespace ostrel::platform::procfs
