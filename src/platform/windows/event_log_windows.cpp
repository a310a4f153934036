// The Windows event logs through the event log API: records are read by number.
//
// OpenEventLogW opens Application for a log name it does not know (documented), so a
// misspelt name would quietly watch the wrong log: the log's registry key is checked
// first. A reader that lagged behind a log that overwrites its oldest records, or that
// kept its mark across a clear, is put back inside the log's range (event_record_range.h).
// An event's message is the text Event Viewer shows (event_message_windows.h).
#include <windows.h>

#include <functional>
#include <vector>

#include "platform/event_log.h"
#include "platform/event_log_type.h"
#include "platform/event_record_range.h"
#include "platform/windows/event_message_windows.h"
#include "platform/windows/wide_text.h"

namespace ostrel::platform {
namespace {

Error SysError(const std::string& what, DWORD code) {
  const std::string text = SystemMessage(code);
  return Error(what + ": " + text);
}

struct LogCloser {
  void operator()(HANDLE h) const { CloseEventLog(h); }
};
using LogHandle = std::unique_ptr<void, LogCloser>;
using Opener = std::function<Result<LogHandle>(const std::string& log)>;

EventLogRecord FromRecord(const EVENTLOGRECORD& r, const std::string& log, EventMessages& messages) {
  EventLogRecord out;
  out.RecordNumber = r.RecordNumber;
  out.EventCode = static_cast<std::uint16_t>(r.EventID & 0xFFFF);
  out.EventType = EventTypeOfLogType(r.EventType);
  out.Logfile = log;
  const auto* base = reinterpret_cast<const char*>(&r);
  out.SourceName = Narrow(reinterpret_cast<const wchar_t*>(base + sizeof(EVENTLOGRECORD)));
  std::vector<std::wstring> strings;
  const auto* s = reinterpret_cast<const wchar_t*>(base + r.StringOffset);
  for (WORD i = 0; i < r.NumStrings; ++i) {
    strings.emplace_back(s);
    s += wcslen(s) + 1;
  }
  // The text Event Viewer shows, found by the full event id; without a message for it,
  // the inserted strings joined.
  if (auto text = messages.Format(log, out.SourceName, r.EventID, strings)) {
    out.Message = std::move(*text);
  } else {
    for (std::size_t i = 0; i < strings.size(); ++i) {
      if (i) out.Message += ' ';
      out.Message += Narrow(strings[i].c_str());
    }
  }
  out.TimeGenerated = static_cast<std::int64_t>(r.TimeGenerated) * 1000;
  return out;
}

struct Range {
  std::uint32_t oldest = 0;
  std::uint32_t count = 0;
};

Result<Range> RangeOf(HANDLE h, const std::string& log) {
  DWORD oldest = 0, count = 0;
  if (!GetNumberOfEventLogRecords(h, &count)) return SysError("GetNumberOfEventLogRecords " + log, GetLastError());
  // An empty log may refuse to name an oldest record.
  if (!GetOldestEventLogRecord(h, &oldest) && count > 0)
    return SysError("GetOldestEventLogRecord " + log, GetLastError());
  return Range{count > 0 ? oldest : 0, count};
}

class WindowsEventLog final : public EventLogSource {
 public:
  explicit WindowsEventLog(Opener open) : open_(std::move(open)) {}

  Result<std::uint32_t> NewestRecordNumber(const std::string& log) override {
    auto h = open_(log);
    if (!h) return h.Err();
    auto range = RangeOf(h->get(), log);
    if (!range) return range.Err();
    return NewestRecordOf(range->oldest, range->count);
  }

  Result<EventLogScan> Scan(const std::string& log, std::uint32_t after, std::size_t limit,
                            const EventLogVisitor& visit) override {
    auto h = open_(log);
    if (!h) return h.Err();
    auto range = RangeOf(h->get(), log);
    if (!range) return range.Err();
    EventLogScan scan;
    const RecordAnchor anchor = AnchorMark(after, range->oldest, range->count);
    scan.lost = anchor.lost;
    scan.cleared = anchor.cleared;
    after = anchor.after;
    scan.last = after;
    const std::uint32_t newest = NewestRecordOf(range->oldest, range->count);
    if (range->count == 0 || !RecordIsAfter(newest, after) || limit == 0) {
      scan.left = RecordsAfter(after, newest);
      return scan;
    }
    std::vector<BYTE> buffer(64 * 1024);
    DWORD flags = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
    std::size_t examined = 0;
    bool stopped = false;
    while (!stopped) {
      DWORD got = 0, needed = 0;
      if (!ReadEventLogW(h->get(), flags, after + 1, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                         &needed)) {
        DWORD code = GetLastError();
        if (code == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
          buffer.resize(needed);
          continue;
        }
        // The end, or records overwritten since the range was read: the next scan
        // re-anchors from the range it finds then.
        if (code == ERROR_HANDLE_EOF || code == ERROR_INVALID_PARAMETER) break;
        return SysError("ReadEventLog " + log, code);
      }
      if (got == 0) break;
      for (DWORD at = 0; at < got && !stopped;) {
        const auto* r = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
        if (r->Length == 0) break;
        at += r->Length;
        if (!RecordIsAfter(r->RecordNumber, after)) continue;
        EventLogRecord rec = FromRecord(*r, log, messages_);
        after = rec.RecordNumber;
        scan.last = after;
        ++examined;
        if (!visit(rec) || examined >= limit) stopped = true;
      }
      flags = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
    }
    scan.left = RecordsAfter(scan.last, newest);
    return scan;
  }

 private:
  Opener open_;
  EventMessages messages_;
};

// The log's key under the event log service: OpenEventLogW gives Application without one.
Error CheckLogExists(const std::string& log) {
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + Widen(log);
  HKEY h = nullptr;
  LSTATUS r = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h);
  if (r == ERROR_SUCCESS) {
    RegCloseKey(h);
    return Error();
  }
  if (r == ERROR_FILE_NOT_FOUND)
    return Error("event log " + log + ": no such log on this host (HKLM\\SYSTEM\\CurrentControlSet\\Services\\EventLog\\" +
                 log + " is missing); correct the log name of the log.event. condition");
  return SysError("event log " + log + ": cannot look up its registry key", static_cast<DWORD>(r));
}

}  // namespace

std::unique_ptr<EventLogSource> HostEventLog() {
  return std::make_unique<WindowsEventLog>([](const std::string& log) -> Result<LogHandle> {
    if (Error e = CheckLogExists(log)) return e;
    LogHandle h(OpenEventLogW(nullptr, Widen(log).c_str()));
    if (!h) return SysError("OpenEventLog " + log, GetLastError());
    return h;
  });
}

Result<std::unique_ptr<EventLogSource>> EventLogFromFiles(const std::vector<std::string>& files) {
  if (files.empty()) return Error("event log files: none given");
  std::string file = files.front();
  HANDLE probe = OpenBackupEventLogW(nullptr, Widen(file).c_str());
  if (!probe) return SysError("OpenBackupEventLog " + file, GetLastError());
  CloseEventLog(probe);
  return std::unique_ptr<EventLogSource>(
      std::make_unique<WindowsEventLog>([file](const std::string&) -> Result<LogHandle> {
        LogHandle h(OpenBackupEventLogW(nullptr, Widen(file).c_str()));
        if (!h) return SysError("OpenBackupEventLog " + file, GetLastError());
        return h;
      }));
}

Result<std::unique_ptr<EventLogSource>> EventLogFromDirectory(const std::string& directory) {
  return Error("event log directory " + directory + ": Windows keeps its event logs in the event log service, not in a directory");
}

}  // namespace ostrel::platform
