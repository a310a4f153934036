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
// entry gets the next number. EventType comes from PRIORITY (0-3 error 1, 4 warning 2,
// 5-7 information 3), SourceName from SYSLOG_IDENTIFIER, EventCode is 0, Message is
// MESSAGE and TimeGenerated the entry's realtime stamp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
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

class EventLogSource {
 public:
  virtual ~EventLogSource() = default;
  // The number of the newest record of the log (one below the oldest when it is empty).
  virtual Result<std::uint32_t> NewestRecordNumber(const std::string& log) = 0;
  // The records numbered after `after`, oldest first, at most `max` of them.
  virtual Result<std::vector<EventLogRecord>> ReadAfter(const std::string& log, std::uint32_t after,
                                                        std::size_t max) = 0;
};

// The logs of this host. Opening fails on a host without them; every question then
// fails as well.
std::unique_ptr<EventLogSource> HostEventLog();

// The logs kept in the given files (journal files on Linux, saved .evt files on Windows).
Result<std::unique_ptr<EventLogSource>> EventLogFromFiles(const std::vector<std::string>& files);

}  // namespace ostrel::platform
