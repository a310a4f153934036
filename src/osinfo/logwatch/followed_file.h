// One followed file: everything the reading thread knows about one file (by identity)
// under one configured name. A file renamed away by rotation keeps its record, and its
// handle, until it has been read to its end and stayed quiet or was deleted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "osinfo/logwatch/line_matcher.h"
#include "osinfo/logwatch/line_reader.h"
#include "platform/log_file.h"

namespace ostrel::osinfo {

// Condition name -> compiled condition; copies share the compiled patterns.
using ConditionMap = std::map<std::string, std::shared_ptr<const CompiledCondition>>;

struct FollowedFile {
  std::int64_t FilePos = -1;                        // read up to here; -1 until first opened
  std::string RealFilePath;                         // the path it was last seen at
  std::optional<platform::LogFileStatus> FileInfo;  // as seen last
  std::unique_ptr<platform::LogFileHandle> Handle;  // null while closed (read to its end and quiet)
  bool StartAtEnd = false;  // there at the name's first pass: existing content is not reported
  bool Named = false;       // a watched path reached it in this pass
  int QuietPasses = 0;      // passes without new bytes
  HeldTail Tail;            // an unterminated last line
  std::int64_t TailSince = 0;  // monotonic ms at which the tail last grew
  // The file's first bytes as read: a file emptied and rewritten past the position
  // within one pass shows different first bytes.
  std::string Head;
  // Where the previous run of the agent stopped in this file, until it is first opened.
  std::optional<std::int64_t> ResumeAt;
  std::string ResumeHead;
};

// A configured name with its conditions and the files it reaches.
struct WatchedName {
  ConditionMap LogConditions;
  std::int64_t FirstPass = -1;  // the reading pass that first expanded the name
  std::map<std::pair<std::uint64_t, std::uint64_t>, FollowedFile> Files;  // by identity
  std::map<std::string, std::string> Errors;  // path -> the error last reported for it
  RepeatCounters Counters;
};

}  // namespace ostrel::osinfo
