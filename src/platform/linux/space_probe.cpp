/*
 * Runs the space query through BoundedCalls with the mount point as key, so the caller's wait is
 * limited.
 */
#include "platform/linux/space_probe.h"

namespace ostrel::platform::procfs {
namespace {

std::optional<struct statvfs> StatVfs(const std::string& mount_point) {
  struct statvfs st {};
  if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

SpaceProbe::SpaceProbe(Query query, std::chrono::milliseconds limit)
    : query_(query ? std::move(query) : Query(StatVfs)), calls_("disk", "it is left out of the disk list", limit) {}

std::optional<struct statvfs> SpaceProbe::Space(const std::string& mount_point) {
  // The lambda holds its own copies of the query and path, because a call that outlasts the limit
  // still needs them after Space has returned.
  auto answer = calls_.Run<std::optional<struct statvfs>>(mount_point,
                                                          [query = query_, mount_point] { return query(mount_point); });
  return answer ? *answer : std::nullopt;
}

}  // namespace ostrel::platform::procfs
