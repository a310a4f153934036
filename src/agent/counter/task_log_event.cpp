/*
 * Merges the findings of two event sources into log event packs. TaskLogEvent::process gathers
 * both in one list, lets SplitLogEvents divide it by the byte budget, and wraps each group in a
 * pack of its own. The sources and the sender are passed in as functions, and the default
 * constructor binds them to the real watchers and channel.
 */
#include "agent/counter/task_log_event.h"

#include "agent/data/data_channels.h"
#include "lang/pack/sm_log_event_pack.h"
#include "util/safe_for.h"

namespace ostrel::counter {

TaskLogEvent::TaskLogEvent()
    : TaskLogEvent(osinfo::GetNewLogEvents, osinfo::GetMatchEventLog,
                   [](std::unique_ptr<Pack> p) { data::SendSecure(std::move(p)); }) {}

TaskLogEvent::TaskLogEvent(FileEvents file_events, EventLogMatches event_log_matches, SendPack send_extra,
                           std::size_t pack_budget)
    : file_events_(std::move(file_events)),
      event_log_matches_(std::move(event_log_matches)),
      send_extra_(std::move(send_extra)),
      pack_budget_(pack_budget) {}

std::unique_ptr<Pack> TaskLogEvent::process(std::int16_t /*os*/, std::int64_t pcode, std::int32_t oid,
                                            std::int64_t now) {
  std::unique_ptr<SMLogEventPack> pack;
  Safe("tasklogevent", [&] {
    auto p = std::make_unique<SMLogEventPack>();
    for (auto& e : file_events_()) {
      SMLogEvent out;
      out.EventSource = EVENTSOURCE_FILE;
      out.Severity = static_cast<std::uint8_t>(e.Severity);
      out.FilePath = std::move(e.FilePath);
      out.LogContent = std::move(e.LogContent);
      p->Events.push_back(std::move(out));
    }
    for (auto& m : event_log_matches_()) {
      SMLogEvent out;
      out.EventSource = EVENTSOURCE_WINEVENT;
      out.Severity = static_cast<std::uint8_t>(m.Condition.Severity);
      out.LogContent = std::move(m.EventLog.Message);
      out.WinLogFile = std::move(m.EventLog.Logfile);
      out.WinType = m.EventLog.EventType;
      out.WinSourceName = std::move(m.EventLog.SourceName);
      out.WinEventCode = m.EventLog.EventCode;
      // The division drops the thousandths, so 5999 becomes 5; an event without a time gets 0.
      out.WinCreateTime = m.EventLog.TimeGenerated ? *m.EventLog.TimeGenerated / 1000 : 0;
      p->Events.push_back(std::move(out));
    }
    if (p->Events.empty()) return;
    auto groups = SplitLogEvents(std::move(p->Events), pack_budget_);
    for (std::size_t i = 0; i < groups.size(); ++i) {
      // The pack used for gathering is not sent itself, so each part needs the header fields set
      // again.
      auto part = std::make_unique<SMLogEventPack>();
      part->Pcode = pcode;
      part->Oid = oid;
      part->Time = now;
      part->Events = std::move(groups[i]);
      // With three groups, 0 and 1 are sent here and 2 is returned; a single group goes straight
      // to the return value. The sender is tested first because calling an empty std::function
      // throws.
      if (i + 1 == groups.size()) {
        pack = std::move(part);
      } else if (send_extra_) {
        send_extra_(std::move(part));
      }
    }
  });
  return pack;
}

}  // namespace ostrel::counter
