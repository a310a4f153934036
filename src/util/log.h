// The agent log: error.log beside the executable (or in $OSTREL_LOG_DIR), three levels,
// one line per call.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/plain_text.h"

namespace ostrel::log {

enum class Level { kDebug, kInfo, kError };

// Writes one line "<time> [LEVEL]  [item item ...]"; never fails visibly.
void WriteItems(Level level, const std::vector<std::string>& items);

// Writes text as it is (a caught fault with its stack); never fails visibly.
void WriteText(std::string_view text);

// Debug lines are written only while debug logging is on.
bool IsDebug();
void SetDebug(bool on);

// Rotation of the log file: size limit in megabytes, number of backups kept, age limit
// in days. They are read when the file is opened, at the first write of the process.
inline std::atomic<std::int64_t> MaxErrorLogSize{10};
inline std::atomic<std::int64_t> MaxErrorLogBackup{2};
inline std::atomic<std::int64_t> MaxErrorLogAge{37};

// Moves the log to `dir` (empty: $OSTREL_LOG_DIR, or else the executable's directory). The next write opens
// the file there with the rotation settings in force at that moment.
void SetLogDirectory(std::string dir);

// "<dir>/error.log", or an empty text when no directory is set and the executable's
// directory is unknown.
std::string LogFilePath();

template <typename... A>
void Debug(const A&... items) {
  if (IsDebug()) WriteItems(Level::kDebug, {PlainText(items)...});
}
template <typename... A>
void Info(const A&... items) {
  WriteItems(Level::kInfo, {PlainText(items)...});
}
template <typename... A>
void Error(const A&... items) {
  WriteItems(Level::kError, {PlainText(items)...});
}

}  // namespace ostrel::log
