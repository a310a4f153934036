// TaskLogEvent: sends what the log file watcher and the event log watcher found since
// its previous run as one SMLogEventPack (file events first), every 5 s.
#pragma once

#include <functional>
#include <vector>

#include "agent/counter/task.h"
#include "osinfo/logwatch/event_log_watcher.h"
#include "osinfo/logwatch/file_log_watcher.h"

namespace ostrel::counter {

class TaskLogEvent final : public Task {
 public:
  using FileEvents = std::function<std::vector<osinfo::LogEvent>()>;
  using EventLogMatches = std::function<std::vector<osinfo::EventLogMatch>()>;

  // The process-wide watchers.
  TaskLogEvent();
  TaskLogEvent(FileEvents file_events, EventLogMatches event_log_matches);

  // The pack, or nothing when neither watcher found anything. The named step "tasklogevent".
  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

 protected:
  int defaultInterval() const override { return 5; }

 private:
  FileEvents file_events_;
  EventLogMatches event_log_matches_;
};

}  // namespace ostrel::counter
