/*
 * Finds the processes that hold given sockets by reading the descriptor links under /proc, and
 * remembers the result between calls. The cache answers from memory while the wanted inodes are
 * known and their owners alive; otherwise it walks /proc again for the whole wanted set and stores
 * what came back, including inodes without an owner. One mutex covers lookup, walk and update, so
 * callers take turns.
 */
#include "platform/linux/socket_owners.h"

#include <dirent.h>
#include <unistd.h>

#include <string>

#include "platform/linux/procfs_read.h"
#include "platform/linux/text_fields.h"

namespace ostrel::platform::procfs {

std::uint64_t SocketInodeOf(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (link.size() <= kPrefix.size() + 1 || link.substr(0, kPrefix.size()) != kPrefix || link.back() != ']')
    return 0;
  // "socket:[12345]" has 14 characters; less the 8 of the prefix and the closing bracket, 5 digits
  // are left.
  return NumberOr0(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1));
}

std::unordered_map<std::uint64_t, std::uint32_t> FindSocketOwners(
    const std::unordered_set<std::uint64_t>& wanted) {
  std::unordered_map<std::uint64_t, std::uint32_t> owners;
  if (wanted.empty()) return owners;
  DIR* proc = ::opendir("/proc");
  if (!proc) return owners;
  std::string path, link;
  while (dirent* p = ::readdir(proc)) {
    std::uint32_t pid = 0;
    if (!ParseNumber(std::string_view(p->d_name), pid) || pid == 0) continue;
    std::string fd_dir = "/proc/" + std::string(p->d_name) + "/fd";
    DIR* fds = ::opendir(fd_dir.c_str());
    if (!fds) continue;  // gone, or not ours to look at
    while (dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      path = fd_dir + "/" + f->d_name;
      if (ReadLink(path.c_str(), link) != 0) continue;
      std::uint64_t inode = SocketInodeOf(link);
      // A socket can be shared, after a fork for example; emplace keeps the first process found.
      if (inode != 0 && wanted.count(inode)) owners.emplace(inode, pid);
    }
    ::closedir(fds);
    if (owners.size() == wanted.size()) break;
  }
  ::closedir(proc);
  return owners;
}

SocketOwnerCache::SocketOwnerCache(Walk walk, Alive alive)
    : walk_(walk ? std::move(walk) : Walk(FindSocketOwners)),
      alive_(alive ? std::move(alive) : Alive([](std::uint32_t pid) {
        return ::access(("/proc/" + std::to_string(pid)).c_str(), F_OK) == 0;
      })) {}

std::unordered_map<std::uint64_t, std::uint32_t> SocketOwnerCache::Owners(
    const std::unordered_set<std::uint64_t>& wanted) {
  std::lock_guard lock(mutex_);
  std::unordered_map<std::uint64_t, std::uint32_t> out;
  bool fresh = true;
  for (std::uint64_t inode : wanted) {
    auto it = known_.find(inode);
    // A remembered 0 counts as known, so an inode without an owner does not cause a new walk by
    // itself.
    if (it == known_.end() || (it->second != 0 && !alive_(it->second))) {
      fresh = false;
      break;
    }
    if (it->second != 0) out.emplace(inode, it->second);
  }
  if (fresh) return out;
  // Replaces the partly filled answer from the loop above.
  out = walk_(wanted);
  // Callers asking for different sets (listeners only, every socket) keep each other's
  // findings; closed sockets are forgotten when the memory grows well past what is asked.
  if (known_.size() > 4 * wanted.size() + 1024) known_.clear();
  for (std::uint64_t inode : wanted) {
    auto it = out.find(inode);
    known_[inode] = it == out.end() ? 0 : it->second;
  }
  return out;
}

}  // namespace ostrel::platform::procfs
