// The log file watcher: follows the text files named by "log.file." conditions (date
// directives and wildcards allowed), across rotation and truncation, and keeps each line
// that satisfies a condition until the log event task collects it. A condition thread
// re-reads the configuration every 10 s, a reading thread reads the files every second
// (and sleeps while none is configured).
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

#include "osinfo/logwatch/followed_file.h"
#include "osinfo/logwatch/name_expansion.h"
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
  // Matches kept per configured name while nobody collects them; the oldest are dropped.
  std::size_t max_waiting = 10000;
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
  void Follow(FollowedFile& f, std::int64_t pass);
  // Reads new lines from `from` and matches them (watchInc); the position reached.
  std::int64_t watchInc(FollowedFile& f, platform::LogFileHandle& file, std::int64_t from);
  // Opens the followed path into f.Handle; false (and the error reported) when it cannot.
  bool Open(FollowedFile& f);
  void Report(FollowedFile& f, const std::string& error);
  void AddMatch(const FollowedFile& f, std::string_view line,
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
  std::map<std::string, FollowedFile> followed_;  // file -> record
  RepeatCounters counters_;
  std::int64_t pass_ = 0;

  std::mutex match_mutex_;
  std::map<std::string, std::deque<LogMatch>> waiting_;  // configured name -> matches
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
