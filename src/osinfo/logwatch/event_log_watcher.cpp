/*
 * Follows the configured event logs and holds the records that match a condition until
 * GetMatchEventLog takes them. Start runs two threads: the condition thread compiles the
 * conditions and gives each readable log a mark, the record number up to which it counts as read;
 * the event thread reads on from the marks, moves them and saves the positions for the next run.
 * mutex_ guards the maps the threads share, while sleep_mutex_ serves their pauses. Calls to the
 * event source and to agent_event are made without mutex_ held, except that the visitor passed to
 * a scan takes it for each record.
 */
#include "osinfo/logwatch/event_log_watcher.h"

#include <re2/re2.h>

#include "config/config.h"
#include "osinfo/logwatch/watch_state.h"
#include "platform/host_name.h"
#include "platform/event_record_range.h"
#include "platform/stop_wait.h"
#include "platform/thread_name.h"
#include "util/clock.h"
#include "util/hash/hash.h"
#include "util/log.h"
#include "util/monotonic_clock.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel::osinfo {
namespace {

// The event type a condition's type asks for: 1, 2, 4, 8, 16 -> 1 to 5; anything else
// but -1 asks for 0.
int WantedEventType(std::int32_t type) {
  switch (type) {
    case 1:
      return 1;
    case 2:
      return 2;
    case 4:
      return 3;
    case 8:
      return 4;
    case 16:
      return 5;
    default:
      return 0;
  }
}

constexpr std::int64_t kDefaultSkipThreshold = 1000;

// What a waiting match costs in memory, near enough.
std::size_t MatchBytes(const EventLogMatch& m) {
  const EventLogRecord& e = m.EventLog;
  const EventLogStatus& c = m.Condition;
  // Counts the text of the strings, not their spare capacity. The sum is what the byte limit of
  // the waiting matches is measured against.
  return sizeof(EventLogMatch) + e.Message.size() + e.SourceName.size() + e.Logfile.size() + c.LogFile.size() +
         c.SourceName.size() + c.Keyword.size();
}

}  // namespace

EventCondition::EventCondition() = default;
EventCondition::~EventCondition() = default;

std::shared_ptr<const EventCondition> CompileEventCondition(const EventLogStatus& status) {
  auto c = std::make_shared<EventCondition>();
  c->Status = status;
  if (!status.Keyword.empty()) {
    re2::RE2::Options options;
    // A keyword that does not compile is an accepted case, so RE2 is told not to log it. "disk ("
    // has an unclosed group and is searched for as plain text.
    options.set_log_errors(false);
    auto re = std::make_unique<re2::RE2>(status.Keyword, options);
    if (re->ok()) c->Pattern = std::move(re);  // otherwise the keyword is plain text
  }
  return c;
}

// Every test the condition sets must pass; -1 or an empty string sets none. The log name is not
// compared here, since filterLogMatch has already picked the conditions by log. A condition of
// type 4 wants event type 3.
bool EventMatches(const EventCondition& c, const EventLogRecord& e) {
  const EventLogStatus& s = c.Status;
  if (s.Type != -1 && e.EventType != WantedEventType(s.Type)) return false;
  if (!s.SourceName.empty() && s.SourceName != e.SourceName) return false;
  if (s.EventCode != -1 && s.EventCode != e.EventCode) return false;
  if (s.Keyword.empty()) return true;
  // The pattern may match anywhere in the message, as the plain text below may.
  if (c.Pattern) return re2::RE2::PartialMatch(e.Message, *c.Pattern);
  return e.Message.find(s.Keyword) != std::string::npos;
}

EventWatcherOptions HostEventWatcherOptions() {
  EventWatcherOptions o;
  o.now_ms = SysNow;
  o.conditions = [] { return config::SearchKey("log.event."); };
  o.config_generation = config::ConfigGeneration;
  o.wait_for_config_change = config::WaitForConfigChange;
  // The configuration is asked on each call, so a changed cool time or threshold applies from the
  // next pass without a restart.
  o.cooltime_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(config::GetConfig()->LogCoolTime).count();
  };
  o.skip_threshold = [] { return static_cast<std::int64_t>(config::GetConfig()->LogSkipThreshold); };
  o.agent_event = AgentEventAsync;
  o.source = platform::HostEventLog();
  o.state_path = WatchStatePath();
  o.host_name = platform::HostName;
  return o;
}

// Fills in the callbacks that were left out, so the passes can call them unchecked. The source and
// the two configuration-change functions may stay unset: EventPass then does nothing, and
// ConditionLoop goes by its interval alone. The cool time falls back to 180000 ms, three minutes.
EventLogWatcher::EventLogWatcher(EventWatcherOptions options) : o_(std::move(options)) {
  if (!o_.now_ms) o_.now_ms = SysNow;
  if (!o_.conditions) o_.conditions = [] { return std::map<std::string, std::string>(); };
  if (!o_.cooltime_ms) o_.cooltime_ms = [] { return std::int64_t{180000}; };
  if (!o_.skip_threshold) o_.skip_threshold = [] { return kDefaultSkipThreshold; };
  if (!o_.agent_event) o_.agent_event = [](EventTags, EventFields) {};
  if (!o_.host_name) o_.host_name = [] { return std::string(); };
  if (!o_.mono_ms) o_.mono_ms = MonotonicNow;
  waiting_.SetLimits(o_.waiting);
  cool_time_.SetMax(kCoolTimeEntries);
}

EventLogWatcher::~EventLogWatcher() {
  // Both threads are asked to stop before either is joined, so they wind down side by side; each
  // jthread joins when it is destroyed.
  condition_thread_.request_stop();
  event_thread_.request_stop();
  sleep_cv_.notify_all();
}

void EventLogWatcher::Start() {
  std::call_once(started_, [this] {
    condition_thread_ = std::jthread([this](std::stop_token stop) {
      platform::NameThisThread("logevent-cond");
      ConditionLoop(stop);
    });
    // This thread may run before the first condition pass is done. It then finds no marks, and
    // after its pause waits in Loop until HasMarks is true.
    event_thread_ = std::jthread([this](std::stop_token stop) {
      platform::NameThisThread("logevent-read");
      Loop(stop, o_.event_interval, &EventLogWatcher::EventPass, &EventLogWatcher::HasMarks);
    });
  });
}

void EventLogWatcher::Loop(std::stop_token stop, std::chrono::milliseconds interval,
                           void (EventLogWatcher::*pass)(), bool (EventLogWatcher::*has_work)() const) {
  while (!stop.stop_requested()) {
    PanicLogger([&] { (this->*pass)(); });
    std::unique_lock lock(sleep_mutex_);
    if (!platform::WaitUnlessStopped(sleep_cv_, lock, stop, interval)) return;
    // HasMarks takes mutex_ while sleep_mutex_ is held here. Code that already holds mutex_ must
    // therefore not take sleep_mutex_, or the two threads could block each other.
    if (has_work)
      platform::WaitUntilUnlessStopped(sleep_cv_, lock, stop, [&] { return (this->*has_work)(); });
  }
}

void EventLogWatcher::ConditionLoop(std::stop_token stop) {
  // Both functions are needed to wait for a change: one gives the generation seen, the other waits
  // for it to pass. Without them the keys are read again after each interval.
  const bool can_wait = o_.config_generation && o_.wait_for_config_change;
  while (!stop.stop_requested()) {
    // Read before the pass reads the keys, so a change in between is not slept through.
    const std::uint64_t seen = can_wait ? o_.config_generation() : 0;
    PanicLogger([&] { ConditionPass(); });
    {
      std::unique_lock lock(sleep_mutex_);
      if (!platform::WaitUnlessStopped(sleep_cv_, lock, stop, o_.condition_interval)) return;
    }
    bool configured;
    {
      std::lock_guard lock(mutex_);
      // by_log_ holds valid conditions only, so a configuration with nothing but invalid entries
      // also waits for a change. A log that cannot be read still counts as configured and is tried
      // again after the interval.
      configured = !by_log_.empty();
    }
    // With the same keys the next pass would find nothing again.
    if (can_wait && !configured && !o_.wait_for_config_change(stop, seen)) return;
  }
}

bool EventLogWatcher::HasMarks() const {
  std::lock_guard lock(mutex_);
  return !last_record_.empty();
}

void EventLogWatcher::LoadState() {
  // Set before anything can fail, so the state file is read once and a bad one is not tried again
  // on later passes.
  state_loaded_ = true;
  if (o_.state_path.empty() || !o_.source) return;
  auto state = ReadWatchState(o_.state_path);
  if (!state) {
    log::Info("event log positions of the previous run are not used:", state.Err().Message(),
              "(the file is written anew; logs start at their newest record)");
    return;
  }
  const std::string host = o_.host_name();
  // Record numbers mean nothing in another host's logs. A state that names no host is accepted.
  if (!state->Host.empty() && state->Host != host) {
    log::Info("event log positions of the previous run are not used:", o_.state_path, "was written on host",
              state->Host, "not on", host, "(the file is written anew; logs start at their newest record)");
    return;
  }
  std::lock_guard lock(mutex_);
  for (SavedLog& l : state->Logs) saved_[l.Log] = std::move(l.Position);
}

// Chooses where reading of a log begins: the saved position if the source accepts it, otherwise
// the newest record. If ResumeFrom answers 500 while the newest record is 620, the 120 records in
// between are still to be read; without a saved position they are passed over.
Result<std::uint32_t> EventLogWatcher::FirstMark(const std::string& log, bool& resumed) {
  resumed = false;
  std::string saved;
  {
    std::lock_guard lock(mutex_);
    if (auto it = saved_.find(log); it != saved_.end()) saved = it->second;
  }
  Error refused;
  if (!saved.empty()) {
    auto mark = o_.source->ResumeFrom(log, saved);
    if (mark) {
      resumed = true;
      return mark;
    }
    refused = mark.Err();
  }
  auto newest = o_.source->NewestRecordNumber(log);
  // A source that cannot answer at all keeps the saved position for the next pass.
  if (newest && refused)
    log::Info("event log", log, "does not go on where the previous run stopped:", refused.Message(),
              "(reading starts at its newest record)");
  return newest;
}

// Builds the new maps aside and swaps them in at the end, so the event thread sees either the old
// set of conditions or the new one. The lock is taken only for short steps, as compiling a pattern
// or asking the source may take long.
void EventLogWatcher::ConditionPass() {
  const bool first_pass = !state_loaded_;
  if (first_pass) LoadState();
  const bool had_marks = HasMarks();
  auto entries = o_.conditions();
  std::map<std::int32_t, std::shared_ptr<const EventCondition>> by_hash;
  std::map<std::string, std::vector<std::shared_ptr<const EventCondition>>> by_log;
  for (const auto& [key, value] : entries) {
    if (value.empty()) continue;
    ParsedEventLogConfig p = parseEventLogConfig(value);
    const EventLogStatus& s = p.Status;
    if (!p.Valid) {
      log::Debug("checkConfig invalid", key, s.Severity, s.LogFile, s.Type, s.EventCode, s.SourceName,
                 s.Keyword);
      continue;
    }
    bool known = false;
    std::shared_ptr<const EventCondition> compiled;
    {
      std::lock_guard lock(mutex_);
      known = last_record_.count(s.LogFile) > 0;
      // An unchanged condition keeps its compiled pattern. The status is compared as well, because
      // two different values can have the same hash.
      if (auto it = by_hash_.find(p.Hash); it != by_hash_.end() && it->second->Status == s)
        compiled = it->second;
    }
    if (!known && o_.source) {
      // Events that existed before the log was first configured are never reported; those
      // written while the agent was down are.
      bool resumed = false;
      auto mark = FirstMark(s.LogFile, resumed);
      if (mark) {
        ReportSource(s.LogFile, "");
        std::lock_guard lock(mutex_);
        // From here on the mark stands for the log, and SaveState no longer needs the old
        // position.
        saved_.erase(s.LogFile);
        auto [it, fresh] = last_record_.try_emplace(s.LogFile, *mark);
        // A mark already present is never moved back: at 700 it stays there when the source
        // answers 650. A resumed position does not move it at all.
        if (!fresh && !resumed && *mark > it->second) it->second = *mark;
      } else {
        // The log stays without a mark, so the next pass asks for one again; its conditions are
        // kept below all the same.
        ReportSource(s.LogFile, mark.Err().Message());
      }
    }
    if (!compiled) compiled = CompileEventCondition(s);
    by_hash[p.Hash] = compiled;
    by_log[s.LogFile].push_back(compiled);
  }
  // A log no longer named is let go: its mark, and what the source holds open for it. Named
  // again later, it starts again at its newest record like any newly configured log.
  std::set<std::string> named;
  for (const auto& [log, list] : by_log) named.insert(log);
  {
    std::lock_guard lock(mutex_);
    by_hash_ = std::move(by_hash);
    by_log_ = std::move(by_log);
    std::erase_if(last_record_, [&](const auto& entry) { return named.count(entry.first) == 0; });
    std::erase_if(source_errors_, [&](const auto& entry) { return named.count(entry.first) == 0; });
    // A log the configuration no longer names starts afresh when named again, as it would
    // had the agent kept running.
    if (first_pass) std::erase_if(saved_, [&](const auto& entry) { return named.count(entry.first) == 0; });
  }
  if (o_.source) o_.source->Keep(named);
  // The event thread's wait for work can end only when the first marks appear, so other passes
  // need not wake it.
  if (!had_marks && HasMarks()) {
    { std::lock_guard wake(sleep_mutex_); }  // the event thread is in its wait or before its check
    sleep_cv_.notify_all();
  }
}

void EventLogWatcher::EventPass() {
  // SaveState uses the source without a check of its own and relies on this return.
  if (!o_.source) return;
  std::map<std::string, std::uint32_t> marks = Marks();
  const std::int64_t cooltime = o_.cooltime_ms();
  std::int64_t threshold = o_.skip_threshold();
  // A negative threshold would turn into a huge count when ReadLog casts it to size_t.
  if (threshold <= 0) threshold = kDefaultSkipThreshold;
  // marks is a copy, so the logs are read without the lock while the condition thread may change
  // last_record_.
  for (const auto& [log, mark] : marks) ReadLog(log, mark, cooltime, threshold);
  SaveState();
}

void EventLogWatcher::SaveState() {
  if (o_.state_path.empty()) return;
  const std::int64_t mono = o_.mono_ms();
  // Limits how often the file is written: with an interval of 10000 ms, a write at 5000 lets the
  // next one happen at 15000. The monotonic clock keeps changes of the system time out of this.
  if (mono < state_due_) return;
  const std::map<std::string, std::uint32_t> marks = Marks();
  std::map<std::string, std::string> saved;
  {
    std::lock_guard lock(mutex_);
    saved = saved_;
  }
  WatchState state;
  state.Host = o_.host_name();
  std::erase_if(positions_, [&](const auto& entry) { return marks.count(entry.first) == 0; });
  for (const auto& [log, mark] : marks) {
    std::string position = o_.source->SavedPosition(log, mark);
    // When the source gives no position, the last one it gave for this log is written again, so
    // the log does not drop out of the file.
    if (!position.empty()) positions_[log] = position;
    auto it = positions_.find(log);
    if (it != positions_.end()) state.Logs.push_back(SavedLog{log, it->second});
  }
  for (const auto& [log, position] : saved)  // not named again yet
    if (marks.count(log) == 0) state.Logs.push_back(SavedLog{log, position});
  std::string text = FormatWatchState(state);
  // Unchanged text is not written and does not start a new interval, so the next change is saved
  // without delay.
  if (text == state_written_) return;
  // Set before the write, so a failing one is tried again after the interval and not on every
  // pass.
  state_due_ = mono + o_.state_interval.count();
  if (Error err = WriteWatchStatePart(o_.state_path, WatchStatePart::kLogs, state)) {
    if (err.Message() != state_error_)
      log::Error("event log positions cannot be kept for the next run:", err.Message(),
                 "(check that the agent home is writable)");
    state_error_ = err.Message();
    return;
  }
  // Forgotten after a success, so that the same failure is logged anew if it comes back.
  state_error_.clear();
  state_written_ = std::move(text);
}

void EventLogWatcher::ReadLog(const std::string& log, std::uint32_t mark, std::int64_t cooltime,
                              std::int64_t threshold) {
  // Every record is examined, but a pass takes at most nine matches from a log: the mark
  // stops at the record that gave the ninth and the next pass goes on from there.
  const std::int64_t now = o_.now_ms();
  std::uint32_t taken = 0;
  std::set<std::string> dropped;
  auto visit = [&](const EventLogRecord& e) {
    // Locked for each record and not for the whole scan, so a collector or a condition pass can
    // get in between. Returning false ends the scan.
    std::lock_guard lock(mutex_);
    taken += filterLogMatch(e, now, cooltime, dropped);
    return taken < kEventsPerPass;
  };
  auto scan = o_.source->Scan(log, mark, static_cast<std::size_t>(threshold), visit);
  // Reported even when the scan failed, because matches taken before the failure are already in
  // the queue.
  for (const auto& name : dropped) ReportDropped(name);
  if (!scan) {
    ReportSource(log, scan.Err().Message());
    return;  // the mark stays; tried again on the next pass
  }
  ReportSource(log, "");
  if (scan->lost > 0 || scan->cleared) {
    o_.agent_event({{"event", "LogEventLost"}, {"logfile", log}},
                   {{"Lost", static_cast<std::int64_t>(scan->lost)},
                    {"Cleared", scan->cleared},
                    {"Hint", std::string(scan->cleared ? "the event log was cleared; reading goes on from its oldest record"
                                                       : "the event log overwrote records before they were read; "
                                                         "enlarge the log or raise its retention")}});
  }
  std::uint32_t next = scan->last;
  // With a threshold of 1000, 1500 records left means a jump to the newest record, while 900 left
  // are read on later passes.
  if (scan->left > static_cast<std::uint64_t>(threshold)) {
    // Further behind than a pass may examine: the rest is skipped, as the file watcher
    // skips a file that outruns it, so the log is current again from the next pass on.
    auto newest = o_.source->NewestRecordNumber(log);
    // If the newest record cannot be found, the mark goes only as far as the scan came, and
    // nothing is skipped.
    if (newest) {
      o_.agent_event({{"event", "LogEventSkipped"}, {"logfile", log}},
                     {{"LineLimit", threshold},
                      {"Skipped", static_cast<std::int64_t>(platform::RecordsAfter(next, *newest))},
                      {"Hint", std::string("add log.skip.threshold=new line count")}});
      next = *newest;
    }
  }
  std::lock_guard lock(mutex_);
  // A log let go of while it was being read keeps no mark.
  if (auto it = last_record_.find(log); it != last_record_.end()) it->second = next;
}

// The caller must hold mutex_. Returns how many matches the record added, which ReadLog counts
// towards its limit for the pass.
int EventLogWatcher::filterLogMatch(const EventLogRecord& e, std::int64_t now, std::int64_t cooltime,
                                    std::set<std::string>& dropped) {
  auto it = by_log_.find(e.Logfile);
  if (it == by_log_.end()) return 0;
  int matches = 0;
  for (const auto& c : it->second) {
    if (!EventMatches(*c, e)) continue;
    std::int32_t key = HashStr(e.Message);
    // The cool time goes by message text, across all logs and conditions. At 180000 ms, a message
    // taken at 1000000 is ignored until 1179999 and taken again at 1180000; ignored repeats do not
    // extend the time. A second condition matching the same record finds a difference of 0, so
    // with a cool time above 0 one record gives one match.
    if (cool_time_.ContainsKey(key) && now - cool_time_.Get(key) < cooltime) continue;
    cool_time_.Put(key, now, PutMode::kForceLast);
    EventLogMatch m{e, c->Status};
    // Measured before the call, because the match is moved away in the argument list below.
    const std::size_t bytes = MatchBytes(m);
    for (auto& name : waiting_.Add(e.Logfile, std::move(m), bytes))
      if (dropped_reported_.insert(name).second) dropped.insert(name);
    ++matches;
  }
  return matches;
}

void EventLogWatcher::ReportDropped(const std::string& log) {
  const WaitingLimits& l = o_.waiting;
  o_.agent_event(
      {{"event", "LogMatchDropped"}, {"logfile", log}},
      {{"MatchLimit", static_cast<std::int64_t>(l.count_per_name)},
       {"ByteLimit", static_cast<std::int64_t>(l.bytes_per_name)},
       {"Hint", std::string("matching events are kept until the server collects them; the oldest were dropped")}});
}

// An empty error means the log can be read. Only a change is logged, so a log that was readable
// from the start gives no message.
void EventLogWatcher::ReportSource(const std::string& log, const std::string& error) {
  {
    std::lock_guard lock(mutex_);
    auto it = source_errors_.find(log);
    // The conditional yields a copy, which the reference keeps alive, so the text does not depend
    // on the map entry.
    const std::string& before = it == source_errors_.end() ? std::string() : it->second;
    if (before == error) return;
    if (error.empty()) {
      // The comparison above returned for a log without an entry, so the iterator points to one
      // here.
      source_errors_.erase(it);
    } else {
      source_errors_[log] = error;
    }
  }
  if (error.empty()) {
    log::Info("event log", log, "readable again");
  } else {
    // Once per change: a host without the log would otherwise say so every second.
    log::Info("event log", log, "cannot be read:", error);
  }
}

std::vector<EventLogMatch> EventLogWatcher::GetMatchEventLog() {
  std::lock_guard lock(mutex_);
  std::vector<EventLogMatch> out;
  // Taking the matches empties the queue, so each is handed out once.
  for (auto& [log, m] : waiting_.Take()) out.push_back(std::move(m));
  // The collector has caught up, so a later loss is news and is reported again.
  dropped_reported_.clear();
  return out;
}

std::map<std::string, std::uint32_t> EventLogWatcher::Marks() const {
  std::lock_guard lock(mutex_);
  return last_record_;
}

EventLogWatcher& ProcessEventLogWatcher() {
  // Made on first use, and only once even if several threads arrive together. Its threads run only
  // after InitEventLogWatcher; before that, GetMatchEventLog returns an empty list.
  static NoDestructor<EventLogWatcher> watcher(HostEventWatcherOptions());
  return *watcher;
}

void InitEventLogWatcher() { ProcessEventLogWatcher().Start(); }

std::vector<EventLogMatch> GetMatchEventLog() { return ProcessEventLogWatcher().GetMatchEventLog(); }

}  // namespace ostrel::osinfo
