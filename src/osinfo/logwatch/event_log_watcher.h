// The event log watcher: follows the event logs named by "log.event." conditions, matches
// each new event against them and keeps the matches until the log event task collects
// them. A condition thread and an event thread each run every second; while no log is
// configured both sleep instead, the condition thread until the configuration changes and
// the event thread until a log gets its mark.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "osinfo/logwatch/conditions.h"
#include "osinfo/logwatch/waiting_matches.h"
#include "platform/event_log.h"
#include "util/agent_event.h"
#include "util/hmap/int_key_linked_map.h"

namespace re2 {
class RE2;
}

namespace ostrel::osinfo {

using platform::EventLogRecord;

struct EventLogMatch {
  EventLogRecord EventLog;
  EventLogStatus Condition;
};

// Matches taken per log and pass; the records between them are examined without a cap.
inline constexpr std::uint32_t kEventsPerPass = 9;
// Messages whose last match time is remembered.
inline constexpr int kCoolTimeEntries = 1000;

struct EventWatcherOptions {
  std::function<std::int64_t()> now_ms;
  // The "log.event." entries of the configuration.
  std::function<std::map<std::string, std::string>()> conditions;
  std::function<std::int64_t()> cooltime_ms;  // log.cooltime
  // log.skip.threshold: records examined per log and pass; a log further behind than
  // that skips to its newest record.
  std::function<std::int64_t()> skip_threshold;
  std::function<void(EventTags, EventFields)> agent_event;
  std::shared_ptr<platform::EventLogSource> source;
  // The configuration's generation and a wait for it to change (both or neither): with
  // them the condition thread sleeps while no valid condition is configured.
  std::function<std::uint64_t()> config_generation;
  std::function<bool(std::stop_token, std::uint64_t)> wait_for_config_change;
  std::chrono::milliseconds condition_interval{1000};
  std::chrono::milliseconds event_interval{1000};
  // Matches kept while nobody collects them (per log and in all); the oldest are dropped.
  WaitingLimits waiting;
  // Where each log's position is kept across restarts of the agent (the log watchers'
  // state file); empty for nowhere. Written when a mark moved, at most every state_interval.
  std::string state_path;
  std::function<std::string()> host_name;
  std::function<std::int64_t()> mono_ms;  // monotonic clock, milliseconds
  std::chrono::milliseconds state_interval{5000};
};

// The host's clock, configuration and event logs.
EventWatcherOptions HostEventWatcherOptions();

// A condition with its keyword compiled once.
struct EventCondition {
  EventLogStatus Status;
  std::unique_ptr<re2::RE2> Pattern;  // null: the keyword is plain text (or empty)
  EventCondition();
  ~EventCondition();
};

std::shared_ptr<const EventCondition> CompileEventCondition(const EventLogStatus& status);

// Type, source, code and keyword of one condition against one event (the cool time aside).
bool EventMatches(const EventCondition& c, const EventLogRecord& e);

class EventLogWatcher {
 public:
  explicit EventLogWatcher(EventWatcherOptions options);
  ~EventLogWatcher();
  EventLogWatcher(const EventLogWatcher&) = delete;
  EventLogWatcher& operator=(const EventLogWatcher&) = delete;

  void Start();
  // One pass of the condition thread (checkConfig).
  void ConditionPass();
  // One pass of the event thread (queryLog).
  void EventPass();
  // The matches gathered since the previous call, oldest first.
  std::vector<EventLogMatch> GetMatchEventLog();

  // The mark of each log: the last record number handled.
  std::map<std::string, std::uint32_t> Marks() const;

 private:
  // The number of matches the event gave.
  // The number of matches the event gave; logs that lost waiting matches to the bounds and
  // were not told yet go into `dropped`.
  int filterLogMatch(const EventLogRecord& e, std::int64_t now, std::int64_t cooltime,
                     std::set<std::string>& dropped);
  void ReportDropped(const std::string& log);
  // One log's pass: its new records examined, its mark moved.
  void ReadLog(const std::string& log, std::uint32_t mark, std::int64_t cooltime, std::int64_t threshold);
  // Writes a failure of a log's source to the agent log once, until it changes or clears.
  void ReportSource(const std::string& log, const std::string& error);
  // Runs `pass` every `interval`; while has_work (when given) is false, the thread sleeps
  // until it becomes true instead of waking for nothing.
  void Loop(std::stop_token stop, std::chrono::milliseconds interval, void (EventLogWatcher::*pass)(),
            bool (EventLogWatcher::*has_work)() const = nullptr);
  // True once some log has a mark: before that an event pass has nothing to read.
  bool HasMarks() const;
  // The condition thread: a pass every condition_interval, and while no valid condition
  // is configured, a wait for the configuration to change instead.
  void ConditionLoop(std::stop_token stop);
  // The positions of the previous run, read once before the first condition pass.
  void LoadState();
  // The mark a log newly named starts from: where the previous run stopped, else its
  // newest record.
  Result<std::uint32_t> FirstMark(const std::string& log, bool& resumed);
  // Writes each log's position to the state file (event thread).
  void SaveState();

  EventWatcherOptions o_;
  mutable std::mutex mutex_;
  std::map<std::int32_t, std::shared_ptr<const EventCondition>> by_hash_;  // by value hash
  std::map<std::string, std::vector<std::shared_ptr<const EventCondition>>> by_log_;
  std::map<std::string, std::uint32_t> last_record_;
  IntKeyLinkedMap<std::int64_t> cool_time_;  // message hash -> time of its last match
  WaitingMatches<EventLogMatch> waiting_;
  std::set<std::string> dropped_reported_;  // logs whose drop was told since the last collection
  std::map<std::string, std::string> source_errors_;  // log -> the failure reported last
  // log -> where the previous run stopped, until the log gets its mark (or, after the
  // first condition pass, when the configuration does not name it).
  std::map<std::string, std::string> saved_;
  bool state_loaded_ = false;  // the condition thread's

  // The event thread's.
  std::map<std::string, std::string> positions_;  // log -> the position last known
  std::string state_written_;
  std::string state_error_;
  std::int64_t state_due_ = 0;

  std::once_flag started_;
  std::mutex sleep_mutex_;
  std::condition_variable_any sleep_cv_;
  std::jthread condition_thread_;
  std::jthread event_thread_;
};

EventLogWatcher& ProcessEventLogWatcher();
void InitEventLogWatcher();
std::vector<EventLogMatch> GetMatchEventLog();

}  // namespace ostrel::osinfo
