#include "platform/linux/network_paths.h"

#include <chrono>
#include <mutex>

#include "platform/linux/logical_disks.h"
#include "platform/linux/procfs_read.h"
#include "util/no_destructor.h"

namespace ostrel::platform::procfs {
namespace {

// `mount_point` is `path` or one of its parent directories.
bool Holds(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return true;
  if (!path.starts_with(mount_point)) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

}  // namespace

std::optional<std::string> NetworkMountOf(const std::vector<MountEntry>& mounts, std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  // The last mount that holds the path is the one it is on (a later mount covers an
  // earlier one at the same place).
  const MountEntry* on = nullptr;
  for (const auto& m : mounts)
    if (Holds(m.mount_point, path) && (!on || m.mount_point.size() >= on->mount_point.size())) on = &m;
  if (!on || !IsNetworkFilesystem(on->fs_type)) return std::nullopt;
  return on->mount_point;
}

std::optional<std::string> HostNetworkMountOf(std::string_view path) {
  static std::mutex mutex;
  static NoDestructor<std::vector<MountEntry>> mounts;
  static std::chrono::steady_clock::time_point read_at;
  static bool read = false;
  std::lock_guard lock(mutex);
  const auto now = std::chrono::steady_clock::now();
  if (!read || now - read_at >= std::chrono::seconds(10)) {
    std::string text;
    // /proc answers whatever the state of the mounts' servers.
    if (ReadKernelFile("/proc/self/mountinfo", text) == 0) *mounts = ParseMountInfo(text);
    read_at = now;
    read = true;
  }
  return NetworkMountOf(*mounts, path);
}

BoundedCalls& NetworkLogFileCalls() {
  static NoDestructor<BoundedCalls> calls("log files on", "they are passed over", std::chrono::seconds(2));
  return *calls;
}

}  // namespace ostrel::platform::procfs
