// The systemd journal as the host's event logs (the mapping is described in
// platform/event_log.h and the README).
//
// One journal handle serves every log. Its inotify descriptor is asked for once, so that
// sd_journal_process on every question adds the files journald starts at a rotation and
// closes the ones a vacuum deleted; without it the handle keeps reading the files it found
// when it was opened, and after the first rotation nothing new arrives. Each log keeps the
// cursor of the entry it examined last and seeks to it on every question, so the logs
// share the handle without sharing a position.

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/event_log.h"
#include "platform/linux/systemd_library.h"

namespace ostrel::platform {
namespace {

struct JournalCloser {
  void operator()(sd_journal* j) const { Systemd().journal_close(j); }
};
using JournalPtr = std::unique_ptr<sd_journal, JournalCloser>;
using Opener = std::function<int(sd_journal**)>;

std::string Reason(int r) { return std::strerror(r < 0 ? -r : r); }

// The value of a field of the current entry, or nullopt when the entry lacks it.
std::optional<std::string_view> Field(sd_journal* j, const char* name) {
  const void* data = nullptr;
  std::size_t length = 0;
  if (Systemd().journal_get_data(j, name, &data, &length) < 0) return std::nullopt;
  std::string_view text(static_cast<const char*>(data), length);
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return text.substr(eq + 1);
}

// The cursor of the current entry, empty when the journal cannot give one.
std::string CursorOf(sd_journal* j) {
  char* raw = nullptr;
  if (Systemd().journal_get_cursor(j, &raw) < 0 || !raw) return "";
  std::string out(raw);
  std::free(raw);
  return out;
}

enum class LogKind { kSystem, kApplication, kUnit };

LogKind KindOf(const std::string& log) {
  if (log == "System") return LogKind::kSystem;
  if (log == "Application") return LogKind::kApplication;
  return LogKind::kUnit;
}

// Kernel messages and the service manager's own (PID 1) make up "System".
bool IsSystemEntry(sd_journal* j) {
  return Field(j, "_TRANSPORT") == std::string_view("kernel") || Field(j, "_PID") == std::string_view("1");
}

std::uint16_t EventTypeOf(std::optional<std::string_view> priority) {
  if (!priority || priority->size() != 1 || (*priority)[0] < '0' || (*priority)[0] > '7') return 3;
  int p = (*priority)[0] - '0';
  if (p <= 3) return 1;
  if (p == 4) return 2;
  return 3;
}

// Where a log stands in the shared journal.
struct LogPosition {
  LogKind kind = LogKind::kApplication;
  std::string unit;    // the unit of a kUnit log
  std::string cursor;  // the entry examined last; empty: before the first entry
  std::uint32_t number = 0;  // the number of that entry
};

class JournalEventLog final : public EventLogSource {
 public:
  explicit JournalEventLog(Opener open) : open_(std::move(open)) {}

  Result<std::uint32_t> NewestRecordNumber(const std::string& log) override {
    std::lock_guard lock(mutex_);
    auto j = Journal(log);
    if (!j) return j.Err();
    auto it = logs_.find(log);
    if (it == logs_.end()) {
      auto p = AtTail(*j, log);
      if (!p) return p.Err();
      logs_.emplace(log, std::move(*p));
      return std::uint32_t{0};
    }
    LogPosition& p = it->second;
    auto pending = SeekAfter(*j, p, log);
    if (!pending) return pending.Err();
    for (bool take = *pending;; take = false) {
      int r = take ? 1 : Systemd().journal_next(*j);
      if (r < 0) return Error("journal of " + log + ": cannot move to the next entry: " + Reason(r));
      if (r == 0) break;
      if (!Belongs(p, *j)) continue;
      ++p.number;
      p.cursor = CursorOf(*j);
    }
    return p.number;
  }

  Result<EventLogScan> Scan(const std::string& log, std::uint32_t after, std::size_t limit,
                            const EventLogVisitor& visit) override {
    std::lock_guard lock(mutex_);
    auto j = Journal(log);
    if (!j) return j.Err();
    auto it = logs_.find(log);
    if (it == logs_.end()) {
      // A log the source let go of (or never saw): what follows its newest entry is new.
      auto p = AtTail(*j, log);
      if (!p) return p.Err();
      it = logs_.emplace(log, std::move(*p)).first;
    }
    LogPosition& p = it->second;
    p.number = after;  // the caller's mark numbers the entry at the log's cursor
    auto pending = SeekAfter(*j, p, log);
    if (!pending) return pending.Err();
    EventLogScan scan;
    scan.last = after;
    std::size_t examined = 0;
    bool stopped = limit == 0;
    for (bool take = *pending;; take = false) {
      int r = take ? 1 : Systemd().journal_next(*j);
      if (r < 0) return Error("journal of " + log + ": cannot move to the next entry: " + Reason(r));
      if (r == 0) break;
      if (!Belongs(p, *j)) continue;
      if (stopped) {
        // Only counted, so the caller learns how far behind it is.
        if (++scan.left > limit) break;
        continue;
      }
      EventLogRecord rec = Record(*j, log, p.number + 1);
      p.number = rec.RecordNumber;
      p.cursor = CursorOf(*j);
      scan.last = p.number;
      ++examined;
      if (!visit(rec) || examined >= limit) stopped = true;
    }
    return scan;
  }

  // "cursor:" and the cursor of the entry examined last ("cursor:" alone: the log had no
  // entry yet, so every entry found later is new).
  std::string SavedPosition(const std::string& log, std::uint32_t mark) override {
    std::lock_guard lock(mutex_);
    auto it = logs_.find(log);
    // The mark numbers the entry at the cursor once a question about the log is answered;
    // a mark of another moment cannot be told apart from it here.
    if (it == logs_.end() || it->second.number != mark) return "";
    return std::string(kCursorPrefix) + it->second.cursor;
  }

  Result<std::uint32_t> ResumeFrom(const std::string& log, const std::string& position) override {
    std::lock_guard lock(mutex_);
    if (position.compare(0, kCursorPrefix.size(), kCursorPrefix) != 0)
      return Error("journal of " + log + ": the saved position \"" + position + "\" is no journal cursor");
    auto j = Journal(log);
    if (!j) return j.Err();
    LogPosition p = Positioned(log);
    p.cursor = position.substr(kCursorPrefix.size());
    // A cursor this journal cannot seek to is refused now rather than at every pass.
    if (auto pending = SeekAfter(*j, p, log); !pending) return pending.Err();
    logs_[log] = std::move(p);
    return std::uint32_t{0};
  }

  void Keep(const std::set<std::string>& logs) override {
    std::lock_guard lock(mutex_);
    std::erase_if(logs_, [&](const auto& entry) { return logs.count(entry.first) == 0; });
    if (logs_.empty()) journal_.reset();  // nothing followed: no journal file stays open
  }

 private:
  static bool Belongs(const LogPosition& p, sd_journal* j) {
    switch (p.kind) {
      case LogKind::kSystem:
        return IsSystemEntry(j);
      case LogKind::kApplication:
        return !IsSystemEntry(j);
      case LogKind::kUnit:
        return true;  // the journal's own match selects the unit
    }
    return false;
  }

  static EventLogRecord Record(sd_journal* j, const std::string& log, std::uint32_t number) {
    EventLogRecord rec;
    rec.RecordNumber = number;
    rec.Logfile = log;
    rec.EventType = EventTypeOf(Field(j, "PRIORITY"));
    if (auto v = Field(j, "SYSLOG_IDENTIFIER")) rec.SourceName = std::string(*v);
    if (auto v = Field(j, "MESSAGE")) rec.Message = std::string(*v);
    std::uint64_t usec = 0;
    if (Systemd().journal_get_realtime_usec(j, &usec) >= 0)
      rec.TimeGenerated = static_cast<std::int64_t>(usec / 1000);
    return rec;
  }

  // The shared journal, opened on first need, with the files added and removed since the
  // previous question taken in.
  Result<sd_journal*> Journal(const std::string& log) {
    if (!journal_) {
      if (auto lib = LoadSystemd(); !lib)
        return Error("journal: cannot open for the event log " + log + ": " + lib.Err().Message());
      sd_journal* raw = nullptr;
      int r = open_(&raw);
      if (r == -ENOENT)
        return Error("journal: this host keeps no journal (journald is not running here), so the event log " +
                     log + " has no entries; watch its log files with log.file. conditions instead");
      if (r < 0) return Error("journal: cannot open for the event log " + log + ": " + Reason(r));
      journal_.reset(raw);
      // Without the inotify descriptor sd_journal_process does nothing. A failure here
      // (no inotify watches left) leaves the files found at opening: still readable.
      Systemd().journal_get_fd(raw);
    }
    Systemd().journal_process(journal_.get());
    return journal_.get();
  }

  // Selects the entries of the log: a unit by the journal's match, the rest by their fields.
  static Error Select(sd_journal* j, const LogPosition& p) {
    Systemd().journal_flush_matches(j);
    if (p.kind != LogKind::kUnit) return Error();
    std::string match = "_SYSTEMD_UNIT=" + p.unit;
    int r = Systemd().journal_add_match(j, match.data(), match.size());
    if (r < 0) return Error("journal: cannot select the unit " + p.unit + ": " + Reason(r));
    return Error();
  }

  static constexpr std::string_view kCursorPrefix = "cursor:";

  // The log's kind and unit, before the first entry.
  static LogPosition Positioned(const std::string& log) {
    LogPosition p;
    p.kind = KindOf(log);
    if (p.kind == LogKind::kUnit) p.unit = log.find('.') == std::string::npos ? log + ".service" : log;
    return p;
  }

  // A log positioned at its newest entry, numbered 0: what follows is new.
  static Result<LogPosition> AtTail(sd_journal* j, const std::string& log) {
    LogPosition p = Positioned(log);
    if (Error e = Select(j, p)) return e;
    int r = Systemd().journal_seek_tail(j);
    if (r < 0) return Error("journal: cannot seek to the end for " + log + ": " + Reason(r));
    r = Systemd().journal_previous(j);
    if (r < 0) return Error("journal: cannot read the newest entry for " + log + ": " + Reason(r));
    if (r > 0) p.cursor = CursorOf(j);  // empty: the first entry to come is new
    return p;
  }

  // Puts the journal at the log's cursor. True when the journal already stands on the
  // first entry after it (the cursor's own entry was vacuumed away), so the caller takes
  // the current entry before moving on.
  static Result<bool> SeekAfter(sd_journal* j, const LogPosition& p, const std::string& log) {
    if (Error e = Select(j, p)) return e;
    if (p.cursor.empty()) {
      int r = Systemd().journal_seek_head(j);
      if (r < 0) return Error("journal: cannot seek to the start for " + log + ": " + Reason(r));
      return false;
    }
    int r = Systemd().journal_seek_cursor(j, p.cursor.c_str());
    if (r < 0) return Error("journal: cannot seek to the last entry read for " + log + ": " + Reason(r));
    r = Systemd().journal_next(j);
    if (r < 0) return Error("journal of " + log + ": cannot move to the next entry: " + Reason(r));
    if (r == 0) return false;  // nothing at or after the cursor
    return Systemd().journal_test_cursor(j, p.cursor.c_str()) <= 0;
  }

  Opener open_;
  std::mutex mutex_;  // an sd_journal is used by one thread at a time
  JournalPtr journal_;
  std::map<std::string, LogPosition> logs_;
};

int OpenLocal(sd_journal** j) {
  int r = Systemd().journal_open(j, SD_JOURNAL_LOCAL_ONLY);
  if (r < 0) return r;
  if (Systemd().journal_has_runtime_files(*j) <= 0 && Systemd().journal_has_persistent_files(*j) <= 0) {
    Systemd().journal_close(*j);
    *j = nullptr;
    return -ENOENT;  // a host without a journal
  }
  return 0;
}

// Checks that the opener works once, then serves the logs through it.
Result<std::unique_ptr<EventLogSource>> Probed(Opener open, const std::string& what) {
  if (auto lib = LoadSystemd(); !lib) return Error(what + ": " + lib.Err().Message());
  sd_journal* probe = nullptr;
  int r = open(&probe);
  if (r < 0) return Error(what + ": cannot open: " + Reason(r));
  Systemd().journal_close(probe);
  return std::unique_ptr<EventLogSource>(std::make_unique<JournalEventLog>(std::move(open)));
}

}  // namespace

std::unique_ptr<EventLogSource> HostEventLog() { return std::make_unique<JournalEventLog>(OpenLocal); }

Result<std::unique_ptr<EventLogSource>> EventLogFromFiles(const std::vector<std::string>& files) {
  if (files.empty()) return Error("journal files: none given");
  return Probed(
      [files](sd_journal** j) {
        std::vector<const char*> paths;
        for (const auto& f : files) paths.push_back(f.c_str());
        paths.push_back(nullptr);
        return Systemd().journal_open_files(j, paths.data(), 0);
      },
      "journal file " + files.front());
}

Result<std::unique_ptr<EventLogSource>> EventLogFromDirectory(const std::string& directory) {
  return Probed([directory](sd_journal** j) { return Systemd().journal_open_directory(j, directory.c_str(), 0); },
                "journal directory " + directory);
}

}  // namespace ostrel::platform
