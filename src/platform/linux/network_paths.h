// Paths on network filesystems, whose calls can block for as long as their server is away.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/bounded_calls.h"
#include "platform/linux/mountinfo_parse.h"

namespace ostrel::platform::procfs {

// The mount point of the network filesystem an absolute path lies on; nullopt for a path on
// a local filesystem (a local mount inside a network one included) or a relative path.
std::optional<std::string> NetworkMountOf(const std::vector<MountEntry>& mounts, std::string_view path);

// The same on this host's mounts, read again at most every 10 s.
std::optional<std::string> HostNetworkMountOf(std::string_view path);

// Where the log watcher's calls on network filesystems run (2 s each at most).
BoundedCalls& NetworkLogFileCalls();

}  // namespace ostrel::platform::procfs
