#include "osinfo/logwatch/file_log_watcher.h"

#include <cstdio>
#include <ctime>

#include "config/config.h"
#include "osinfo/logwatch/line_reader.h"
#include "platform/local_time.h"
#include "platform/stop_wait.h"
#include "platform/thread_name.h"
#include "util/log.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel::osinfo {
namespace {

constexpr std::size_t kPauseEveryLines = 60;
constexpr std::int64_t kDefaultLineLimit = 1000;

std::int64_t WallMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// "2026-12-16 20:56:01.123456789 +0100 CET"
std::string ModTimeText(std::int64_t ns, const LocalTimeFunction& local) {
  std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
  std::int64_t fraction = ns - seconds * 1'000'000'000;
  std::tm tm = local(static_cast<std::time_t>(seconds));
  char date[32], zone[48], frac[16];
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
  std::strftime(zone, sizeof zone, "%z %Z", &tm);
  std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(fraction));
  return std::string(date) + frac + " " + zone;
}

}  // namespace

FileWatcherOptions HostFileWatcherOptions() {
  FileWatcherOptions o;
  o.now_ms = WallMillis;
  o.local_time = platform::LocalTime;
  o.conditions = [] { return config::SearchKey("log.file."); };
  o.line_limit = [] { return static_cast<std::int64_t>(config::GetConfig()->LogSkipThreshold); };
  o.agent_event = AgentEventAsync;
  o.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return o;
}

FileLogWatcher::FileLogWatcher(FileWatcherOptions options) : o_(std::move(options)) {
  if (!o_.now_ms) o_.now_ms = WallMillis;
  if (!o_.local_time) o_.local_time = platform::LocalTime;
  if (!o_.conditions) o_.conditions = [] { return std::map<std::string, std::string>(); };
  if (!o_.line_limit) o_.line_limit = [] { return kDefaultLineLimit; };
  if (!o_.agent_event) o_.agent_event = [](EventTags, EventFields) {};
}

FileLogWatcher::~FileLogWatcher() {
  condition_thread_.request_stop();
  read_thread_.request_stop();
  sleep_cv_.notify_all();
}

void FileLogWatcher::Start() {
  std::call_once(started_, [this] {
    condition_thread_ = std::jthread([this](std::stop_token stop) {
      platform::NameThisThread("logfile-cond");
      Loop(stop, o_.condition_interval, &FileLogWatcher::ConditionPass);
    });
    read_thread_ = std::jthread([this](std::stop_token stop) {
      platform::NameThisThread("logfile-read");
      Loop(stop, o_.read_interval, &FileLogWatcher::ReadPass, &FileLogWatcher::HasFilesToRead);
    });
  });
}

void FileLogWatcher::Loop(std::stop_token stop, std::chrono::milliseconds interval,
                          void (FileLogWatcher::*pass)(), bool (FileLogWatcher::*has_work)() const) {
  while (!stop.stop_requested()) {
    PanicLogger([&] { (this->*pass)(); });
    std::unique_lock lock(sleep_mutex_);
    if (!platform::WaitUnlessStopped(sleep_cv_, lock, stop, interval)) return;
    if (has_work)
      platform::WaitUntilUnlessStopped(sleep_cv_, lock, stop, [&] { return (this->*has_work)(); });
  }
}

bool FileLogWatcher::HasFilesToRead() const {
  std::lock_guard lock(status_mutex_);
  // snapshot_ is the reading thread's, and this runs on it.
  return !snapshot_.empty() || generation_ != snapshot_generation_;
}

void FileLogWatcher::ConditionPass() {
  const auto entries = o_.conditions();
  bool changed = false;
  {
    std::lock_guard lock(status_mutex_);
    const std::uint64_t before = generation_;
    UpdateConfigured(entries);
    changed = generation_ != before;
  }
  if (changed) {
    { std::lock_guard wake(sleep_mutex_); }  // the reading thread is in its wait or before its check
    sleep_cv_.notify_all();
  }
}

void FileLogWatcher::UpdateConfigured(const std::map<std::string, std::string>& entries) {
  // What the configuration no longer has is what is left of this copy at the end.
  std::map<std::string, std::map<std::string, bool>> left;
  for (const auto& [name, conditions] : configured_) {
    auto& names = left[name];
    for (const auto& [cname, c] : conditions) names[cname] = true;
  }
  for (const auto& [key, value] : entries) {
    if (value.empty()) continue;
    auto k = ParseLogFileKey(key);
    if (!k) continue;
    ParsedLogConfig p = parseLogConfig(value);
    p.Condition.TriggerId = k->TriggerId;
    if (auto it = left.find(p.FileName); it != left.end()) {
      it->second.erase(k->ConditionName);
      if (it->second.empty()) left.erase(it);
    }
    ConditionMap& conditions = configured_[p.FileName];
    auto& slot = conditions[k->ConditionName];
    if (!slot || slot->Condition != p.Condition) {
      slot = CompileCondition(p.Condition);
      ++generation_;
    }
  }
  for (const auto& [name, cnames] : left) {
    auto it = configured_.find(name);
    if (it == configured_.end()) continue;
    if (cnames.empty()) {
      configured_.erase(it);
      ++generation_;
      continue;
    }
    for (const auto& [cname, unused] : cnames) it->second.erase(cname);
    ++generation_;
  }
}

std::map<std::string, std::vector<std::string>> FileLogWatcher::ConfiguredNames() const {
  std::lock_guard lock(status_mutex_);
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [name, conditions] : configured_) {
    auto& list = out[name];
    for (const auto& [cname, c] : conditions) list.push_back(cname);
  }
  return out;
}

void FileLogWatcher::ReadPass() {
  const std::int64_t pass = pass_++;
  // The configured statuses are copied only after the condition thread changed them.
  bool refresh = false;
  {
    std::lock_guard lock(status_mutex_);
    if (generation_ != snapshot_generation_) {
      snapshot_ = configured_;
      snapshot_generation_ = generation_;
      refresh = true;
    }
  }
  const auto& configured = snapshot_;
  const std::int64_t now = o_.now_ms();
  for (const auto& [name, conditions] : configured) {
    for (const std::string& file : ExpandWildcards(ExpandDirectives(name, now, o_.local_time))) {
      auto it = followed_.find(file);
      if (it != followed_.end()) {
        if (refresh) it->second.LogConditions = conditions;
        continue;
      }
      auto st = platform::StatLogFile(file);
      if (!st || !*st) continue;  // only existing files are followed
      FollowedFile f;
      f.FilePath = name;
      f.RealFilePath = file;
      f.LogConditions = conditions;
      followed_.emplace(file, std::move(f));
    }
  }
  for (auto it = followed_.begin(); it != followed_.end();) {
    if (configured.count(it->second.FilePath) == 0) {
      it = followed_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [file, f] : followed_) {
    ++f.WatchCount;
    Follow(f, pass);
  }
  passes_.fetch_add(1);
}

void FileLogWatcher::Report(FollowedFile& f, const std::string& error) {
  o_.agent_event({{"event", "LogFileError"}, {"logfile", f.RealFilePath}}, {{"error", error}});
}

void FileLogWatcher::Follow(FollowedFile& f, std::int64_t pass) {
  auto st = platform::StatLogFile(f.RealFilePath);
  if (!st) {
    Report(f, st.Err().Message());
    return;
  }
  if (!*st) {
    // Renamed away or deleted: what was written to it before is still read, and a
    // deleted file is let go.
    if (f.Handle && f.FileInfo) {
      f.FilePos = watchInc(f, *f.Handle, f.FilePos);
      auto held = f.Handle->Status();
      if (!held || held->links == 0) f.Handle.reset();
    }
    return;
  }
  const platform::LogFileStatus& now = **st;
  if (pass == 0 || !f.FileInfo) {
    o_.agent_event({{"event", "LogFileDetected"}, {"logfile", f.RealFilePath}},
                   {{"Mode", platform::FileModeText(now)},
                    {"ModTime", ModTimeText(now.mod_time_ns, o_.local_time)},
                    {"Size", now.size}});
    if (!Open(f)) return;
    auto opened = f.Handle->Status();
    f.FileInfo = opened ? *opened : now;
    f.FilePos = f.WatchCount < 2 ? f.FileInfo->size : 0;
    return;
  }
  if (!f.Handle || now.identity != f.FileInfo->identity) {
    // Rotated: the old file is read to its end before the new one is followed from its start.
    if (f.Handle) f.FilePos = watchInc(f, *f.Handle, f.FilePos);
    f.Handle.reset();
    if (!Open(f)) return;
    auto opened = f.Handle->Status();
    if (!opened || opened->identity != f.FileInfo->identity) f.FilePos = 0;
  }
  // The path still reaches the open file: its status is the one just taken.
  Result<platform::LogFileStatus> status =
      now.identity == f.FileInfo->identity ? Result<platform::LogFileStatus>(now) : f.Handle->Status();
  if (!status) {
    Report(f, status.Err().Message());
    return;
  }
  f.FileInfo = *status;
  const std::int64_t end = status->size;
  if (end == f.FilePos) return;
  f.FilePos = watchInc(f, *f.Handle, f.FilePos > end ? 0 : f.FilePos);  // truncated: from the start
}

bool FileLogWatcher::Open(FollowedFile& f) {
  auto h = platform::OpenLogFile(f.RealFilePath);
  if (!h) {
    Report(f, h.Err().Message());
    return false;
  }
  f.Handle = std::move(*h);
  return true;
}

std::int64_t FileLogWatcher::watchInc(FollowedFile& f, platform::LogFileHandle& file, std::int64_t from) {
  std::int64_t limit = o_.line_limit();
  if (limit <= 0) limit = kDefaultLineLimit;
  const std::int64_t now = o_.now_ms();
  std::string last;
  std::size_t count = 0;
  auto result = ReadLines(file, from, static_cast<std::size_t>(limit), [&](std::string_view line) {
    if (++count % kPauseEveryLines == 0 && o_.pause) o_.pause(std::chrono::milliseconds(1));
    for (const auto& [cname, c] : f.LogConditions) {
      if (!c->Usable() || !c->Matches(line)) continue;
      if (c->Excluded(line)) {
        log::Debug("watchInc pattern excluded:", line);
        if (o_.pause) o_.pause(std::chrono::milliseconds(1));
        continue;
      }
      if (counters_.Count(f.RealFilePath, c->Condition, now)) AddMatch(f, line, c);
    }
    last.assign(line);
  });
  if (result.limit_reached) {
    o_.agent_event({{"event", "LogFileSkipped"}, {"logfile", f.RealFilePath}},
                   {{"LineLimit", limit},
                    {"LastLog", last},
                    {"Hint", std::string("add log.skip.threshold=new line count")}});
  }
  if (result.error) Report(f, result.error.Message());
  return result.position;
}

void FileLogWatcher::AddMatch(const FollowedFile& f, std::string_view line,
                              const std::shared_ptr<const CompiledCondition>& c) {
  bool dropped = false;
  {
    std::lock_guard lock(match_mutex_);
    auto& list = waiting_[f.FilePath];
    list.push_back(LogMatch{f.RealFilePath, std::string(line), c});
    if (list.size() > o_.max_waiting) {
      list.pop_front();
      bool& reported = dropped_reported_[f.FilePath];
      dropped = !reported;
      reported = true;
    }
  }
  if (dropped) {
    o_.agent_event(
        {{"event", "LogMatchDropped"}, {"logfile", f.FilePath}},
        {{"MatchLimit", static_cast<std::int64_t>(o_.max_waiting)},
         {"Hint",
          std::string("matching lines are kept until the server collects them; the oldest were dropped")}});
  }
}

std::vector<LogEvent> FileLogWatcher::GetNewLogEvents() {
  std::map<std::string, std::deque<LogMatch>> taken;
  {
    std::lock_guard lock(match_mutex_);
    taken.swap(waiting_);
    dropped_reported_.clear();
  }
  std::vector<LogEvent> out;
  for (auto& [name, list] : taken) {
    for (auto& m : list) {
      const LogCondition& c = m.Condition->Condition;
      out.push_back(LogEvent{std::move(m.Reallogfile), std::move(m.Logline), c.Severity, c.TriggerId,
                             c.RegexPattern + " e:" + c.RegexExcludePattern});
    }
  }
  return out;
}

FileLogWatcher& ProcessFileLogWatcher() {
  static NoDestructor<FileLogWatcher> watcher(HostFileWatcherOptions());
  return *watcher;
}

void InitFileLogWatcher() { ProcessFileLogWatcher().Start(); }

std::vector<LogEvent> GetNewLogEvents() { return ProcessFileLogWatcher().GetNewLogEvents(); }

}  // namespace ostrel::osinfo
