// The agent log: error.log beside the executable, three levels, one line per call.
#pragma once

#include <string>
#include <vector>

#include "util/plain_text.h"

namespace ostrel::log {

enum class Level { kDebug, kInfo, kError };

// Writes one line "<time> [LEVEL]  [item item ...]"; never fails visibly.
void WriteItems(Level level, const std::vector<std::string>& items);

// Debug lines are written only while debug logging is on.
bool IsDebug();
void SetDebug(bool on);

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
