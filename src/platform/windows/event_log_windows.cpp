// The Windows event logs through the event log API: records are read by number.
#include <windows.h>

#include <functional>
#include <vector>

#include "platform/event_log.h"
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
using Opener = std::function<HANDLE(const std::string& log)>;

// EVENTLOG_*_TYPE bits -> the management classes' 1 to 5.
std::uint16_t EventTypeOf(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return 1;
    case EVENTLOG_WARNING_TYPE:
      return 2;
    case EVENTLOG_INFORMATION_TYPE:
      return 3;
    case EVENTLOG_AUDIT_SUCCESS:
      return 4;
    case EVENTLOG_AUDIT_FAILURE:
      return 5;
    default:
      return 0;
  }
}

EventLogRecord FromRecord(const EVENTLOGRECORD& r, const std::string& log) {
  EventLogRecord out;
  out.RecordNumber = r.RecordNumber;
  out.EventCode = static_cast<std::uint16_t>(r.EventID & 0xFFFF);
  out.EventType = EventTypeOf(r.EventType);
  out.Logfile = log;
  const auto* base = reinterpret_cast<const char*>(&r);
  out.SourceName = Narrow(reinterpret_cast<const wchar_t*>(base + sizeof(EVENTLOGRECORD)));
  // The inserted strings, joined; the source's message file is not consulted.
  const auto* s = reinterpret_cast<const wchar_t*>(base + r.StringOffset);
  for (WORD i = 0; i < r.NumStrings; ++i) {
    if (i) out.Message += ' ';
    out.Message += Narrow(s);
    s += wcslen(s) + 1;
  }
  out.TimeGenerated = static_cast<std::int64_t>(r.TimeGenerated) * 1000;
  return out;
}

class WindowsEventLog final : public EventLogSource {
 public:
  explicit WindowsEventLog(Opener open) : open_(std::move(open)) {}

  Result<std::uint32_t> NewestRecordNumber(const std::string& log) override {
    LogHandle h(open_(log));
    if (!h) return SysError("OpenEventLog " + log, GetLastError());
    DWORD oldest = 0, count = 0;
    if (!GetOldestEventLogRecord(h.get(), &oldest))
      return SysError("GetOldestEventLogRecord " + log, GetLastError());
    if (!GetNumberOfEventLogRecords(h.get(), &count))
      return SysError("GetNumberOfEventLogRecords " + log, GetLastError());
    return count > 0 ? oldest + count - 1 : oldest - 1;
  }

  Result<std::vector<EventLogRecord>> ReadAfter(const std::string& log, std::uint32_t after,
                                                std::size_t max) override {
    LogHandle h(open_(log));
    if (!h) return SysError("OpenEventLog " + log, GetLastError());
    std::vector<EventLogRecord> out;
    std::vector<BYTE> buffer(64 * 1024);
    DWORD flags = EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ;
    while (out.size() < max) {
      DWORD got = 0, needed = 0;
      if (!ReadEventLogW(h.get(), flags, after + 1, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                         &needed)) {
        DWORD code = GetLastError();
        if (code == ERROR_INSUFFICIENT_BUFFER && needed > buffer.size()) {
          buffer.resize(needed);
          continue;
        }
        if (code == ERROR_HANDLE_EOF || code == ERROR_INVALID_PARAMETER) break;  // nothing newer
        return SysError("ReadEventLog " + log, code);
      }
      for (DWORD at = 0; at < got && out.size() < max;) {
        const auto* r = reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + at);
        if (r->Length == 0) break;
        if (r->RecordNumber > after) out.push_back(FromRecord(*r, log));
        at += r->Length;
      }
      if (!out.empty()) after = out.back().RecordNumber;
      flags = EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ;
      if (got == 0) break;
    }
    return out;
  }

 private:
  Opener open_;
};

}  // namespace

std::unique_ptr<EventLogSource> HostEventLog() {
  return std::make_unique<WindowsEventLog>(
      [](const std::string& log) { return OpenEventLogW(nullptr, Widen(log).c_str()); });
}

Result<std::unique_ptr<EventLogSource>> EventLogFromFiles(const std::vector<std::string>& files) {
  if (files.empty()) return Error("event log files: none given");
  std::string file = files.front();
  HANDLE probe = OpenBackupEventLogW(nullptr, Widen(file).c_str());
  if (!probe) return SysError("OpenBackupEventLog " + file, GetLastError());
  CloseEventLog(probe);
  return std::unique_ptr<EventLogSource>(std::make_unique<WindowsEventLog>(
      [file](const std::string&) { return OpenBackupEventLogW(nullptr, Widen(file).c_str()); }));
}

}  // namespace ostrel::platform
