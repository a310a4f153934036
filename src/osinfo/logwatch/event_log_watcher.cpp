#include "osinfo/logwatch/event_log_watcher.h"

#include <re2/re2.h>

#include "config/config.h"
#include "platform/stop_wait.h"
#include "platform/thread_name.h"
#include "util/clock.h"
#include "util/hash/hash.h"
#include "util/log.h"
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

}  // namespace

EventCondition::EventCondition() = default;
EventCondition::~EventCondition() = default;

std::shared_ptr<const EventCondition> CompileEventCondition(const EventLogStatus& status) {
  auto c = std::make_shared<EventCondition>();
  c->Status = status;
  if (!status.Keyword.empty()) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto re = std::make_unique<re2::RE2>(status.Keyword, options);
    if (re->ok()) c->Pattern = std::move(re);  // otherwise the keyword is plain text
  }
  return c;
}

bool EventMatches(const EventCondition& c, const EventLogRecord& e) {
  const EventLogStatus& s = c.Status;
  if (s.Type != -1 && e.EventType != WantedEventType(s.Type)) return false;
  if (!s.SourceName.empty() && s.SourceName != e.SourceName) return false;
  if (s.EventCode != -1 && s.EventCode != e.EventCode) return false;
  if (s.Keyword.empty()) return true;
  if (c.Pattern) return re2::RE2::PartialMatch(e.Message, *c.Pattern);
  return e.Message.find(s.Keyword) != std::string::npos;
}

EventWatcherOptions HostEventWatcherOptions() {
  EventWatcherOptions o;
  o.now_ms = SysNow;
  o.conditions = [] { return config::SearchKey("log.event."); };
  o.config_generation = config::ConfigGeneration;
  o.wait_for_config_change = config::WaitForConfigChange;
  o.cooltime_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(config::GetConfig()->LogCoolTime).count();
  };
  o.source = platform::HostEventLog();
  return o;
}

EventLogWatcher::EventLogWatcher(EventWatcherOptions options) : o_(std::move(options)) {
  if (!o_.now_ms) o_.now_ms = SysNow;
  if (!o_.conditions) o_.conditions = [] { return std::map<std::string, std::string>(); };
  if (!o_.cooltime_ms) o_.cooltime_ms = [] { return std::int64_t{180000}; };
  cool_time_.SetMax(kCoolTimeEntries);
}

EventLogWatcher::~EventLogWatcher() {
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
    if (has_work)
      platform::WaitUntilUnlessStopped(sleep_cv_, lock, stop, [&] { return (this->*has_work)(); });
  }
}

void EventLogWatcher::ConditionLoop(std::stop_token stop) {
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

void EventLogWatcher::ConditionPass() {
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
      if (auto it = by_hash_.find(p.Hash); it != by_hash_.end() && it->second->Status == s)
        compiled = it->second;
    }
    if (!known && o_.source) {
      // Events that existed before the log was first configured are never reported.
      auto newest = o_.source->NewestRecordNumber(s.LogFile);
      if (newest) {
        std::lock_guard lock(mutex_);
        auto [it, fresh] = last_record_.try_emplace(s.LogFile, *newest);
        if (!fresh && *newest > it->second) it->second = *newest;
      } else {
        log::Debug("checkConfig", s.LogFile, newest.Err().Message());
      }
    }
    if (!compiled) compiled = CompileEventCondition(s);
    by_hash[p.Hash] = compiled;
    by_log[s.LogFile].push_back(compiled);
  }
  {
    std::lock_guard lock(mutex_);
    by_hash_ = std::move(by_hash);
    by_log_ = std::move(by_log);
  }
  if (!had_marks && HasMarks()) {
    { std::lock_guard wake(sleep_mutex_); }  // the event thread is in its wait or before its check
    sleep_cv_.notify_all();
  }
}

void EventLogWatcher::EventPass() {
  if (!o_.source) return;
  std::map<std::string, std::uint32_t> marks = Marks();
  const std::int64_t cooltime = o_.cooltime_ms();
  for (const auto& [log, mark] : marks) {
    auto records = o_.source->ReadAfter(log, mark, kEventsPerPass);
    if (!records) {
      log::Debug("queryLog", log, records.Err().Message());
      continue;  // the mark stays; tried again on the next pass
    }
    if (records->empty()) continue;
    const std::int64_t now = o_.now_ms();
    std::lock_guard lock(mutex_);
    for (const EventLogRecord& e : *records) filterLogMatch(e, now, cooltime);
    last_record_[log] = records->back().RecordNumber;
  }
}

void EventLogWatcher::filterLogMatch(const EventLogRecord& e, std::int64_t now, std::int64_t cooltime) {
  auto it = by_log_.find(e.Logfile);
  if (it == by_log_.end()) return;
  for (const auto& c : it->second) {
    if (!EventMatches(*c, e)) continue;
    std::int32_t key = HashStr(e.Message);
    if (cool_time_.ContainsKey(key) && now - cool_time_.Get(key) < cooltime) continue;
    cool_time_.Put(key, now, PutMode::kForceLast);
    waiting_.push_back(EventLogMatch{e, c->Status});
    if (waiting_.size() > o_.max_waiting) waiting_.pop_front();
  }
}

std::vector<EventLogMatch> EventLogWatcher::GetMatchEventLog() {
  std::lock_guard lock(mutex_);
  std::vector<EventLogMatch> out(std::make_move_iterator(waiting_.begin()),
                                 std::make_move_iterator(waiting_.end()));
  waiting_.clear();
  return out;
}

std::map<std::string, std::uint32_t> EventLogWatcher::Marks() const {
  std::lock_guard lock(mutex_);
  return last_record_;
}

EventLogWatcher& ProcessEventLogWatcher() {
  static NoDestructor<EventLogWatcher> watcher(HostEventWatcherOptions());
  return *watcher;
}

void InitEventLogWatcher() { ProcessEventLogWatcher().Start(); }

std::vector<EventLogMatch> GetMatchEventLog() { return ProcessEventLogWatcher().GetMatchEventLog(); }

}  // namespace ostrel::osinfo
