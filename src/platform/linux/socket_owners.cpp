#include "platform/linux/socket_owners.h"

#include <dirent.h>

#include <string>

#include "platform/linux/procfs_read.h"
#include "platform/linux/text_fields.h"

namespace ostrel::platform::procfs {

std::uint64_t SocketInodeOf(std::string_view link) {
  constexpr std::string_view kPrefix = "socket:[";
  if (link.size() <= kPrefix.size() + 1 || link.substr(0, kPrefix.size()) != kPrefix || link.back() != ']')
    return 0;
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
      if (inode != 0 && wanted.count(inode)) owners.emplace(inode, pid);
    }
    ::closedir(fds);
    if (owners.size() == wanted.size()) break;
  }
  ::closedir(proc);
  return owners;
}

}  // namespace ostrel::platform::procfs
