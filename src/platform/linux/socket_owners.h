// Which process holds each socket: /proc/[pid]/fd links "socket:[inode]".
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace ostrel::platform::procfs {

// The inode of a "socket:[12345]" link text, or 0.
std::uint64_t SocketInodeOf(std::string_view link);

// The owning process of each wanted socket inode that some process holds; stops walking
// once every wanted inode is found.
std::unordered_map<std::uint64_t, std::uint32_t> FindSocketOwners(
    const std::unordered_set<std::uint64_t>& wanted);

}  // namespace ostrel::platform::procfs
