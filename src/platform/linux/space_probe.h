// The space of network filesystems, asked off the caller's thread: statvfs on a hard-mounted
// NFS or CIFS share whose server is gone blocks for as long as the server stays away.
#pragma once

#include <sys/statvfs.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "platform/linux/bounded_calls.h"

namespace ostrel::platform::procfs {

class SpaceProbe {
 public:
  using Query = std::function<std::optional<struct statvfs>(const std::string& mount_point)>;

  // `query` is statvfs unless a test gives another; `limit` is how long one answer may take.
  explicit SpaceProbe(Query query = nullptr, std::chrono::milliseconds limit = std::chrono::seconds(2));

  // The space of the mount point; nothing when the query fails or gives no answer within the
  // limit. A share still busy with an earlier query is not asked again until that one returns,
  // so a dead server ties up one thread, not one per pass. Logs one line when a share stops
  // answering and one when it answers again.
  std::optional<struct statvfs> Space(const std::string& mount_point);

 private:
  Query query_;
  BoundedCalls calls_;
};

}  // namespace ostrel::platform::procfs
