// "Key: value" kernel tables: /proc/meminfo (kB values, given in bytes) and /proc/vmstat.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace ostrel::platform::procfs {

// Every "Name: value [kB]" line; values with the kB unit are multiplied by 1024.
std::map<std::string, std::uint64_t, std::less<>> ParseMemInfo(std::string_view text);

// The page cache the system gives back on demand, in bytes: Cached less Shmem (tmpfs and
// shared memory pages are counted in Cached but can only be swapped, not dropped), as
// `free` and top show it. 0 when Shmem is larger.
std::uint64_t ReclaimableCache(const std::map<std::string, std::uint64_t, std::less<>>& meminfo);

// Every "name value" line of /proc/vmstat.
std::map<std::string, std::uint64_t, std::less<>> ParseVmStat(std::string_view text);

}  // namespace ostrel::platform::procfs
