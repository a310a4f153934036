// What the log watchers keep across a restart of the agent: for each followed file, its
// configured name, path, identity, the position read up to and its first bytes; for each
// followed event log, where its reading stopped (a journal cursor, an event-log record
// number). A small text file in the agent home, replaced whole on each write, so that a
// reader sees the old or the new one; one that cannot be read, or was written on another
// host, is ignored. The two watchers share it, each writing its own lines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log_file.h"
#include "util/result.h"

namespace ostrel::osinfo {

struct SavedFile {
  std::string Name;  // the configured name
  std::string Path;  // where the file was seen last
  platform::FileIdentity Identity;
  std::int64_t Position = 0;  // complete lines read up to here
  std::string Head;           // the file's first bytes
  bool operator==(const SavedFile&) const = default;
};

struct SavedLog {
  std::string Log;       // the event log's name
  std::string Position;  // as the event log source gave it
  bool operator==(const SavedLog&) const = default;
};

struct WatchState {
  std::string Host;  // the host that wrote it
  std::vector<SavedFile> Files;
  std::vector<SavedLog> Logs;
  bool operator==(const WatchState&) const = default;
};

// Files and logs kept at most; more are left out (the state stays small however many
// files match).
inline constexpr std::size_t kMaxSavedFiles = 4096;
inline constexpr std::size_t kMaxSavedLogs = 256;
inline constexpr std::size_t kMaxSavedPositionBytes = 1024;

// Which watcher's lines a write replaces.
enum class WatchStatePart { kFiles, kLogs };

std::string FormatWatchState(const WatchState& state);
// The error says what is wrong with the text.
Result<WatchState> ParseWatchState(std::string_view text);

// The state file in the agent home.
std::string WatchStatePath();
// Writes the state beside `path` and moves it over `path` in one step.
Error WriteWatchState(const std::string& path, const WatchState& state);
// Writes one watcher's part of the state as WriteWatchState does, keeping the other
// part as the file holds it (dropped when the file is unusable or from another host).
Error WriteWatchStatePart(const std::string& path, WatchStatePart part, const WatchState& state);
// The state from `path`; an empty state when there is none, an error when it cannot be used.
Result<WatchState> ReadWatchState(const std::string& path);

}  // namespace ostrel::osinfo
