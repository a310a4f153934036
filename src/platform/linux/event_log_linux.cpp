// The systemd journal as the host's event logs (the mapping is described in
// platform/event_log.h and the README).

#include <cerrno>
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

struct LogState {
  JournalPtr journal;
  LogKind kind = LogKind::kApplication;
  std::uint32_t seen = 0;  // number given to the entry at the journal's position
};

class JournalEventLog final : public EventLogSource {
 public:
  explicit JournalEventLog(Opener open) : open_(std::move(open)) {}

  Result<std::uint32_t> NewestRecordNumber(const std::string& log) override {
    std::lock_guard lock(mutex_);
    auto it = logs_.find(log);
    if (it == logs_.end()) {
      auto state = Open(log);
      if (!state) return state.Err();
      logs_.emplace(log, std::move(*state));
      return std::uint32_t{0};
    }
    LogState& s = it->second;
    Systemd().journal_process(s.journal.get());
    for (;;) {
      int r = Systemd().journal_next(s.journal.get());
      if (r < 0) return Error("journal of " + log + ": cannot move to the next entry: " + Reason(r));
      if (r == 0) break;
      if (Belongs(s, s.journal.get())) ++s.seen;
    }
    return s.seen;
  }

  Result<std::vector<EventLogRecord>> ReadAfter(const std::string& log, std::uint32_t after,
                                                std::size_t max) override {
    std::lock_guard lock(mutex_);
    auto it = logs_.find(log);
    if (it == logs_.end()) {
      auto state = Open(log);
      if (!state) return state.Err();
      it = logs_.emplace(log, std::move(*state)).first;
    }
    LogState& s = it->second;
    s.seen = after;  // the caller's mark numbers what follows the journal's position
    sd_journal* j = s.journal.get();
    Systemd().journal_process(j);
    std::vector<EventLogRecord> out;
    while (out.size() < max) {
      int r = Systemd().journal_next(j);
      if (r < 0) return Error("journal of " + log + ": cannot move to the next entry: " + Reason(r));
      if (r == 0) break;
      if (!Belongs(s, j)) continue;
      EventLogRecord rec;
      rec.RecordNumber = ++s.seen;
      rec.Logfile = log;
      rec.EventType = EventTypeOf(Field(j, "PRIORITY"));
      if (auto v = Field(j, "SYSLOG_IDENTIFIER")) rec.SourceName = std::string(*v);
      if (auto v = Field(j, "MESSAGE")) rec.Message = std::string(*v);
      std::uint64_t usec = 0;
      if (Systemd().journal_get_realtime_usec(j, &usec) >= 0)
        rec.TimeGenerated = static_cast<std::int64_t>(usec / 1000);
      out.push_back(std::move(rec));
    }
    return out;
  }

 private:
  static bool Belongs(const LogState& s, sd_journal* j) {
    switch (s.kind) {
      case LogKind::kSystem:
        return IsSystemEntry(j);
      case LogKind::kApplication:
        return !IsSystemEntry(j);
      case LogKind::kUnit:
        return true;  // the journal's own match selects the unit
    }
    return false;
  }

  // A journal positioned at its newest entry: what follows is new.
  Result<LogState> Open(const std::string& log) {
    if (auto lib = LoadSystemd(); !lib)
      return Error("journal: cannot open for the event log " + log + ": " + lib.Err().Message());
    sd_journal* raw = nullptr;
    int r = open_(&raw);
    if (r < 0) return Error("journal: cannot open for the event log " + log + ": " + Reason(r));
    LogState s;
    s.journal.reset(raw);
    s.kind = KindOf(log);
    sd_journal* j = s.journal.get();
    if (s.kind == LogKind::kUnit) {
      std::string unit = log.find('.') == std::string::npos ? log + ".service" : log;
      std::string match = "_SYSTEMD_UNIT=" + unit;
      r = Systemd().journal_add_match(j, match.data(), match.size());
      if (r < 0) return Error("journal: cannot select the unit " + unit + ": " + Reason(r));
    }
    r = Systemd().journal_seek_tail(j);
    if (r < 0) return Error("journal: cannot seek to the end for " + log + ": " + Reason(r));
    r = Systemd().journal_previous(j);
    if (r < 0) return Error("journal: cannot read the newest entry for " + log + ": " + Reason(r));
    if (r == 0) Systemd().journal_seek_head(j);  // empty: the first entry to come is new
    return s;
  }

  Opener open_;
  std::mutex mutex_;  // an sd_journal is used by one thread at a time
  std::map<std::string, LogState> logs_;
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

}  // namespace

std::unique_ptr<EventLogSource> HostEventLog() { return std::make_unique<JournalEventLog>(OpenLocal); }

Result<std::unique_ptr<EventLogSource>> EventLogFromFiles(const std::vector<std::string>& files) {
  if (files.empty()) return Error("journal files: none given");
  if (auto lib = LoadSystemd(); !lib)
    return Error("journal file " + files.front() + ": " + lib.Err().Message());
  Opener open = [files](sd_journal** j) {
    std::vector<const char*> paths;
    for (const auto& f : files) paths.push_back(f.c_str());
    paths.push_back(nullptr);
    return Systemd().journal_open_files(j, paths.data(), 0);
  };
  sd_journal* probe = nullptr;
  int r = open(&probe);
  if (r < 0) return Error("journal file " + files.front() + ": cannot open: " + Reason(r));
  Systemd().journal_close(probe);
  return std::unique_ptr<EventLogSource>(std::make_unique<JournalEventLog>(std::move(open)));
}

}  // namespace ostrel::platform
