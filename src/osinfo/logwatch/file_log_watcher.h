// The log file watcher: follows the text files named by "log.file." conditions (date
// directives and wildcards allowed), across rotation and truncation, and keeps each line
// that satisfies a condition until the log event task collects it. A condition thread
// re-reads the configuration every 10 s, a reading thread reads the files every second
// (and sleeps while none is configured).
//
// Each line is examined once per configured name: a file renamed away is read to its end
// (late writes included) while the new file is read from its start; a line still being
// written is held until its line feed; a file emptied and rewritten is read again from
// its start. What copy-truncate rotation writes between the copy and the truncation is
// not seen.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "osinfo/logwatch/waiting_matches.h"
#include "osinfo/logwatch/followed_file.h"
#include "osinfo/logwatch/line_text.h"
#include "osinfo/logwatch/name_expansion.h"
#include "osinfo/logwatch/watch_state.h"
#include "util/agent_event.h"

namespace ostrel::osinfo {

// A line handed to the log event task.
struct LogEvent {
  std::string FilePath;    // the file
  std::string LogContent;  // the line
  int Severity = 0;
  std::string TriggerId;
  std::string Target;  // pattern " e:" exclusion
  bool operator==(const LogEvent&) const = default;
};

struct FileWatcherOptions {
  std::function<std::int64_t()> now_ms;  // wall clock, milliseconds since the Unix epoch
  std::function<std::int64_t()> mono_ms;  // monotonic clock, milliseconds
  LocalTimeFunction local_time;
  // The "log.file." entries of the configuration.
  std::function<std::map<std::string, std::string>()> conditions;
  std::function<std::int64_t()> line_limit;  // log.skip.threshold
  std::function<void(EventTags, EventFields)> agent_event;
  // The short pauses that keep a busy file from hogging a core (every 60th line, and
  // after an excluded line); nullptr for none.
  std::function<void(std::chrono::milliseconds)> pause;
  std::chrono::milliseconds condition_interval{10000};
  std::chrono::milliseconds read_interval{1000};
  // Matches kept while nobody collects them, by count and bytes per configured name and
  // bytes in all (a line may be 64 KiB); the oldest are dropped.
  std::size_t max_waiting = 10000;
  std::size_t max_waiting_bytes = 4 * 1024 * 1024;
  std::size_t max_waiting_bytes_total = 16 * 1024 * 1024;
  // A last line without its line feed is reported as it stands once it has not grown
  // for this long.
  std::chrono::milliseconds tail_wait{5000};
  // A file renamed away is let go once read to its end and quiet for this many passes
  // (at once when deleted).
  int drain_quiet_passes = 5;
  // A file read to its end and quiet for this many passes is closed, and opened again
  // when it changes; more open files than max_open close as soon as they are read.
  int close_quiet_passes = 10;
  std::size_t max_open = 256;
  // Where each followed file's position is kept across restarts of the agent; empty for
  // nowhere. Written when something moved, at most every state_interval.
  std::string state_path;
  std::function<std::string()> host_name;
  std::chrono::milliseconds state_interval{5000};
};

// The host's clock, configuration, agent events and pauses.
FileWatcherOptions HostFileWatcherOptions();

class FileLogWatcher {
 public:
  explicit FileLogWatcher(FileWatcherOptions options);
  ~FileLogWatcher();
  FileLogWatcher(const FileLogWatcher&) = delete;
  FileLogWatcher& operator=(const FileLogWatcher&) = delete;

  // Starts both threads; later calls do nothing.
  void Start();

  // One pass of the condition thread (checkFileLogConfig).
  void ConditionPass();
  // One pass of the reading thread (startTail).
  void ReadPass();

  // The waiting matches as events, and an empty waiting list (GetNewLogEvents).
  std::vector<LogEvent> GetNewLogEvents();

  // Reading passes completed so far.
  std::uint64_t ReadPasses() const { return passes_.load(); }
  // The configured names and their condition names.
  std::map<std::string, std::vector<std::string>> ConfiguredNames() const;

 private:
  struct LogMatch {
    std::string Reallogfile;
    std::string Logline;
    std::shared_ptr<const CompiledCondition> Condition;
  };

  // Brings configured_ to the configuration's entries (status_mutex_ held).
  void UpdateConfigured(const std::map<std::string, std::string>& entries);
  // Finds the files a name reaches now, and notices new ones.
  void Scan(const std::string& name, WatchedName& w, std::int64_t pass);
  // Reads what is new in one file; true when the file is let go.
  bool Follow(const std::string& name, WatchedName& w, FollowedFile& f);
  // Reads f from `at` on, a line begun before it left out.
  void StartAt(FollowedFile& f, std::int64_t at);
  // Opens the file at `path` when it is still the file of `identity`; false when it cannot.
  bool Reopen(WatchedName& w, FollowedFile& f, const std::string& path, const platform::FileIdentity& identity);
  // Reads new lines from f.FilePos and matches them (watchInc); moves f.FilePos.
  void watchInc(const std::string& name, WatchedName& w, FollowedFile& f);
  // Matches the line as UTF-8 text (line_text.h); returns that text, valid until the next call.
  std::string_view MatchLine(const std::string& name, WatchedName& w, const FollowedFile& f, std::string_view line,
                             std::int64_t now);
  // The encoding the file's first bytes announce; `pending` while they are only part of a mark.
  TextEncoding EncodingOf(FollowedFile& f, bool* pending);
  // The positions of the previous run, read once before the first pass.
  void LoadState();
  // At a name's first pass: files of the previous run resume where it stopped.
  void Resume(WatchedName& w, std::vector<SavedFile> saved);
  void SaveState();
  // Reports the held tail as a line and forgets it.
  void ReleaseTail(const std::string& name, WatchedName& w, FollowedFile& f);
  // Reports an error for a path once, until its text changes.
  void NoteError(WatchedName& w, const std::string& path, const std::string& error);
  void AddMatch(const std::string& name, const FollowedFile& f, std::string_view line,
                const std::shared_ptr<const CompiledCondition>& c);
  // Runs `pass` every `interval`; while has_work (when given) is false, the thread sleeps
  // until it becomes true instead of waking for nothing.
  void Loop(std::stop_token stop, std::chrono::milliseconds interval, void (FileLogWatcher::*pass)(),
            bool (FileLogWatcher::*has_work)() const = nullptr);
  // False while nothing is configured and the reading thread has seen that already: a
  // reading pass would find no file to follow.
  bool HasFilesToRead() const;

  FileWatcherOptions o_;

  mutable std::mutex status_mutex_;
  std::map<std::string, ConditionMap> configured_;  // configured name -> conditions
  std::uint64_t generation_ = 1;                    // changes with configured_

  // The reading thread's own.
  std::map<std::string, ConditionMap> snapshot_;  // configured_ as last copied
  std::uint64_t snapshot_generation_ = 0;
  std::map<std::string, WatchedName> names_;  // configured name -> its files
  std::int64_t pass_ = 0;
  std::size_t open_files_ = 0;  // handles held at the start of the pass
  std::size_t lines_since_pause_ = 0;
  std::string utf8_scratch_;  // a line with invalid bytes replaced
  bool state_loaded_ = false;
  std::map<std::string, std::vector<SavedFile>> saved_;  // name -> the previous run's files, until its first pass
  std::string state_written_;
  std::string state_error_;  // the write error last logged
  std::int64_t state_due_ = 0;  // monotonic ms

  std::mutex match_mutex_;
  WaitingMatches<LogMatch> waiting_;  // by configured name
  std::map<std::string, bool> dropped_reported_;

  std::atomic<std::uint64_t> passes_{0};
  std::once_flag started_;
  std::mutex sleep_mutex_;
  std::condition_variable_any sleep_cv_;
  std::jthread condition_thread_;
  std::jthread read_thread_;
};

// The process-wide watcher, started at boot.
FileLogWatcher& ProcessFileLogWatcher();
void InitFileLogWatcher();
std::vector<LogEvent> GetNewLogEvents();

}  // namespace ostrel::osinfo
