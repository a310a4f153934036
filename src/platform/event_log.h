// The host's event logs, read as numbered records of a named log.
//
// Windows: the event log API (OpenEventLogW, GetOldestEventLogRecord,
// GetNumberOfEventLogRecords, ReadEventLogW).
// Linux: the systemd journal. A log name selects entries:
//   "System"       kernel messages and the service manager's own messages (PID 1)
//   "Application"  every other entry
//   any other name the entries of the unit with that name (_SYSTEMD_UNIT; ".service"
//                  is added to a name without a dot)
// The journal has no record numbers, so the source numbers the entries of each log
// itself: the first question about a log numbers its newest entry 0 and every later
// entry gets the next number. One journal handle serves every log; each log keeps the
// cursor of the entry it examined last, so a rotation, a vacuum or a new journal file
// between two questions loses nothing that is still on disk; the cursor is also the
// position kept across restarts of the agent. EventType comes from PRIORITY (0-3 error 1, 4 warning 2,
// 5-7 information 3), SourceName from SYSLOG_IDENTIFIER, EventCode is 0, Message is
// MESSAGE and TimeGenerated the entry's realtime stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

// One event, with the fields of Win32_NTLogEvent the watcher uses.
struct EventLogRecord {
  std::uint32_t RecordNumber = 0;
  std::uint16_t EventCode = 0;
  std::uint16_t EventType = 0;  // 1 error, 2 warning, 3 information, 4 audit success, 5 audit failure
  std::string Logfile;
  std::string Message;
  std::string SourceName;
  std::optional<std::int64_t> TimeGenerated;  // milliseconds since the Unix epoch
};

// What a scan of a log examined.
struct EventLogScan {
  std::uint32_t last = 0;  // number of the last record examined; the `after` asked for when none
  std::uint64_t left = 0;  // records newer than `last`, counted up to one past the scan's limit
  // The log moved under the mark: records overwritten before they were read, or a clear
  // (what the log holds now was read from its oldest record on).
  std::uint32_t lost = 0;
  bool cleared = false;
};

// Hands a record to the caller; false stops the scan after this record.
using EventLogVisitor = std::function<bool(const EventLogRecord&)>;

class EventLogSource {
 public:
  virtual ~EventLogSource() = default;
  // The number of the newest record of the log (one below the oldest when it is empty).
  virtual Result<std::uint32_t> NewestRecordNumber(const std::string& log) = 0;
  // Hands the records numbered after `after` to `visit`, oldest first, until `visit`
  // returns false, `limit` records were handed over or none is left.
  virtual Result<EventLogScan> Scan(const std::string& log, std::uint32_t after, std::size_t limit,
                                    const EventLogVisitor& visit) = 0;
  // The logs the caller still follows: the source lets go of what it holds for the others
  // (and of the logs themselves when none is left).
  virtual void Keep(const std::set<std::string>& /*logs*/) {}

  // Where reading of the log stands once the record numbered `mark` was handled, as a
  // text that keeps its meaning after the process ends; empty when the source cannot say.
  // A Windows event log numbers its records itself, so the number is the position.
  virtual std::string SavedPosition(const std::string& log, std::uint32_t mark);
  // Puts the log back where a saved position says and returns the mark that numbers it:
  // the records after it are new. An error when the position is of no use here.
  virtual Result<std::uint32_t> ResumeFrom(const std::string& log, const std::string& position);
};

// The logs of this host. Opening fails on a host without them; every question then
// fails as well.
std::unique_ptr<EventLogSource> HostEventLog();

// The logs kept in the given files (journal files on Linux, saved .evt files on Windows).
Result<std::unique_ptr<EventLogSource>> EventLogFromFiles(const std::vector<std::string>& files);

// The logs kept in the journal files of a directory, files that appear or go away there
// included (Linux; Windows has no such directory and answers with an error).
Result<std::unique_ptr<EventLogSource>> EventLogFromDirectory(const std::string& directory);

}  // namespace ostrel::platform
