// Which process holds each socket: /proc/[pid]/fd links "socket:[inode]".
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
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

// The owners found by the last walk of every process's descriptors. Sockets outlive many
// passes (listeners for the life of a server), so a pass walks only when some wanted inode
// was not seen by the last walk or its remembered owner has ended.
class SocketOwnerCache {
 public:
  using Walk = std::function<std::unordered_map<std::uint64_t, std::uint32_t>(
      const std::unordered_set<std::uint64_t>&)>;
  using Alive = std::function<bool(std::uint32_t pid)>;

  // FindSocketOwners and a /proc/[pid] check unless a test gives others.
  explicit SocketOwnerCache(Walk walk = nullptr, Alive alive = nullptr);

  std::unordered_map<std::uint64_t, std::uint32_t> Owners(const std::unordered_set<std::uint64_t>& wanted);

 private:
  Walk walk_;
  Alive alive_;
  std::mutex mutex_;
  std::unordered_map<std::uint64_t, std::uint32_t> known_;  // inode -> owner; 0: none found
};

}  // namespace ostrel::platform::procfs
