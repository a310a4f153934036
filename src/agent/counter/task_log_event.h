// TaskLogEvent: sends what the log file watcher and the event log watcher found since
// its previous run as an SMLogEventPack (file events first), every 5 s. Findings over one
// pack's byte budget leave as several packs: the task sends all but the last itself and
// returns the last, so they reach the server in order.
#pragma once

#include <functional>
#include <vector>

#include "agent/counter/task.h"
#include "lang/pack/sm_log_event_pack.h"
#include "osinfo/logwatch/event_log_watcher.h"
#include "osinfo/logwatch/file_log_watcher.h"

namespace ostrel::counter {

class TaskLogEvent final : public Task {
 public:
  using FileEvents = std::function<std::vector<osinfo::LogEvent>()>;
  using EventLogMatches = std::function<std::vector<osinfo::EventLogMatch>()>;
  using SendPack = std::function<void(std::unique_ptr<Pack>)>;

  // The process-wide watchers; extra packs go through SendSecure.
  TaskLogEvent();
  TaskLogEvent(FileEvents file_events, EventLogMatches event_log_matches, SendPack send_extra = nullptr,
               std::size_t pack_budget = kLogEventPackBudget);

  // The pack, or nothing when neither watcher found anything. The named step "tasklogevent".
  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

 protected:
  int defaultInterval() const override { return 5; }

 private:
  FileEvents file_events_;
  EventLogMatches event_log_matches_;
  SendPack send_extra_;
  std::size_t pack_budget_;
};

}  // namespace ostrel::counter
