/*
 * Turns a WatchState into line-based text and back, and keeps that text in one file.
 * WriteWatchStatePart reads the file, swaps in one watcher's list and passes the merged state to
 * WriteWatchState, which formats it. Strings are stored as hex, so a space or newline in a path
 * cannot disturb the splitting into lines and fields. Parsing is all or nothing: one malformed
 * line rejects the whole text.
 */
#include "osinfo/logwatch/watch_state.h"

#include <charconv>
#include <mutex>

#include "config/config.h"
#include "platform/file_system.h"

namespace ostrel::osinfo {
namespace {

constexpr std::string_view kFirstLine = "ostrel log watch state 1";
// Compared with the size from Stat before the file is read, so an oversized file is never loaded.
constexpr std::size_t kMaxStateBytes = 4 * 1024 * 1024;

// Two digits per byte, high half first: "A/" becomes "412f". The unsigned loop variable keeps
// bytes from 0x80 up from indexing `digits` with a negative number.
std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// On false, `out` may hold the bytes decoded so far. Empty text is valid and gives an empty
// string.
bool Unhex(std::string_view text, std::string& out) {
  if (text.size() % 2) return false;
  out.clear();
  for (std::size_t i = 0; i < text.size(); i += 2) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
    // For "4g" from_chars succeeds after one digit; only the check of `end` rejects the pair.
    if (ec != std::errc() || end != text.data() + i + 2) return false;
    out += static_cast<char>(value);
  }
  return true;
}

// The whole text must be the number: "12x", an empty text and a value too large for T all fail.
template <typename T>
bool Number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Empty parts are kept, so a file line with an empty Head, which ends in a space, still splits
// into seven. The parts are views into `line` and must not outlive its text.
std::vector<std::string_view> Split(std::string_view line, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = line.find(sep, start);
    parts.push_back(line.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

std::string FormatWatchState(const WatchState& state) {
  std::string text(kFirstLine);
  text += "\nhost " + Hex(state.Host) + "\n";
  std::size_t n = 0;
  for (const SavedFile& f : state.Files) {
    if (++n > kMaxSavedFiles) break;
    text += "file " + Hex(f.Name) + " " + Hex(f.Path) + " " + std::to_string(f.Identity.volume) + " " +
            std::to_string(f.Identity.index) + " " + std::to_string(f.Position) + " " + Hex(f.Head) + "\n";
  }
  n = 0;
  for (const SavedLog& l : state.Logs) {
    if (++n > kMaxSavedLogs) break;
    // An oversized position leaves its log out whole, as a shortened one would no longer be what
    // the source gave.
    if (l.Position.size() > kMaxSavedPositionBytes) continue;
    text += "log " + Hex(l.Log) + " " + Hex(l.Position) + "\n";
  }
  text += "end\n";
  return text;
}

Result<WatchState> ParseWatchState(std::string_view text) {
  auto lines = Split(text, '\n');
  if (lines.empty() || lines[0] != kFirstLine) return Error("it does not begin with \"" + std::string(kFirstLine) + "\"");
  // The shortest valid text splits into four: first line, host line, "end" and the empty part
  // after the last newline.
  if (lines.size() < 4 || lines[lines.size() - 2] != "end" || !lines.back().empty())
    return Error("it is cut short (no \"end\" line)");
  WatchState state;
  auto host = Split(lines[1], ' ');
  if (host.size() != 2 || host[0] != "host" || !Unhex(host[1], state.Host)) return Error("line 2 is no host line");
  // Stops before "end" and the empty part: with five parts only index 2 is parsed. Messages add 1
  // because people count lines from one.
  for (std::size_t i = 2; i + 2 < lines.size(); ++i) {
    auto p = Split(lines[i], ' ');
    if (!p.empty() && p[0] == "log") {
      SavedLog l;
      if (p.size() != 3 || !Unhex(p[1], l.Log) || !Unhex(p[2], l.Position) || l.Log.empty())
        return Error("line " + std::to_string(i + 1) + " is no log line");
      if (state.Logs.size() < kMaxSavedLogs) state.Logs.push_back(std::move(l));
      continue;
    }
    SavedFile f;
    if (p.size() != 7 || p[0] != "file" || !Unhex(p[1], f.Name) || !Unhex(p[2], f.Path) ||
        !Number(p[3], f.Identity.volume) || !Number(p[4], f.Identity.index) || !Number(p[5], f.Position) ||
        f.Position < 0 || !Unhex(p[6], f.Head))
      return Error("line " + std::to_string(i + 1) + " is no file line");
    // Lines past the limit are still checked, so a bad one there fails the parse too.
    if (state.Files.size() < kMaxSavedFiles) state.Files.push_back(std::move(f));
  }
  return state;
}

std::string WatchStatePath() {
  std::string home = config::OstrelHome();
  // An empty home gets no separator, which leaves a relative path instead of one at the root.
  if (!home.empty() && home.back() != '/' && home.back() != '\\') home += platform::PathSeparator();
  return home + "logwatch.state";
}

Error WriteWatchState(const std::string& path, const WatchState& state) {
  auto& fs = platform::LocalFileSystem();
  const std::string next = path + ".new";
  // A failed write returns here, before `path` is touched. The side file's name is fixed, so
  // writers of one path must not overlap; WriteWatchStatePart keeps its own callers apart with a
  // mutex.
  if (Error err = fs.WriteFileSynced(next, FormatWatchState(state))) return err;
  return fs.ReplaceFile(next, path);
}

Error WriteWatchStatePart(const std::string& path, WatchStatePart part, const WatchState& state) {
  // The two watchers write from their own threads: one read-and-replace at a time.
  static std::mutex mutex;
  // Held from the read to the replacement; otherwise both watchers could read the same old state
  // and the later write would undo the earlier one.
  std::lock_guard lock(mutex);
  WatchState merged;
  if (auto now = ReadWatchState(path); now && now->Host == state.Host) merged = std::move(*now);
  merged.Host = state.Host;
  if (part == WatchStatePart::kFiles) {
    merged.Files = state.Files;
  } else {
    merged.Logs = state.Logs;
  }
  return WriteWatchState(path, merged);
}

Result<WatchState> ReadWatchState(const std::string& path) {
  auto& fs = platform::LocalFileSystem();
  auto info = fs.Stat(path);
  if (!info) return WatchState{};  // none yet
  if (info->size > static_cast<std::int64_t>(kMaxStateBytes))
    return Error(path + ": " + std::to_string(info->size) + " bytes, more than a state file can be");
  auto text = fs.ReadFile(path);
  if (!text) return text.Err();
  auto state = ParseWatchState(*text);
  if (!state) return Error(path + ": " + state.Err().Message());
  return state;
}

}  // namespace ostrel::osinfo
