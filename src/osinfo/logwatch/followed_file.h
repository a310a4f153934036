// One followed file: everything the reading thread knows about it. The file stays open
// between passes, so that after a rename the old file can still be read to its end.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "osinfo/logwatch/line_matcher.h"
#include "platform/log_file.h"

namespace ostrel::osinfo {

// Condition name -> compiled condition; copies share the compiled patterns.
using ConditionMap = std::map<std::string, std::shared_ptr<const CompiledCondition>>;

struct FollowedFile {
  std::int64_t FilePos = -1;                        // read up to here; -1 before the first sighting
  std::string FilePath;                             // the configured name
  std::string RealFilePath;                         // the file
  std::optional<platform::LogFileStatus> FileInfo;  // as seen last; absent until first seen
  ConditionMap LogConditions;
  std::int32_t WatchCount = 0;                      // passes that looked at this file
  std::unique_ptr<platform::LogFileHandle> Handle;  // the file FileInfo describes
};

}  // namespace ostrel::osinfo
