// SMLogEventPack: findings of the log-file and event-log watchers and of scripts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lang/pack/pack.h"

namespace ostrel {

// Where a finding comes from.
inline constexpr std::uint8_t EVENTSOURCE_FILE = 1;      // a watched log file
inline constexpr std::uint8_t EVENTSOURCE_WINEVENT = 2;  // the Windows event log
inline constexpr std::uint8_t EVENTSOURCE_SCRIPT = 3;    // a script

// One finding, in its own blob. An absent text travels as the empty text and
// always reads back present.
struct SMLogEvent {
  std::uint8_t EventSource = 0;
  std::uint8_t Severity = 0;
  std::optional<std::string> FilePath;
  std::optional<std::string> LogContent;
  std::optional<std::string> WinLogFile;
  std::int32_t WinType = 0;
  std::optional<std::string> WinSourceName;
  std::int32_t WinEventCode = 0;
  std::int64_t WinCreateTime = 0;

  void Write(DataOutputX& out) const;
  void Read(DataInputX& in);
  // Bytes Write appends.
  std::size_t WireSize() const;
  bool operator==(const SMLogEvent&) const = default;

 private:
  template <class Writer>
  void WriteFields(Writer& o) const;
};

struct SMLogEventPack final : public Pack {
  std::vector<SMLogEvent> Events;

  std::int16_t GetPackType() const override { return packtype::kLogEvent; }
  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

// Findings one pack may carry. The server closes the session on a frame over 8 MiB and a
// reader refuses a list over 65,536 records, and everything in that frame is lost: a
// burst of long lines or the backlog after an outage leaves as several packs of at most
// this many bytes of findings and this many findings.
inline constexpr std::size_t kLogEventPackBudget = 1024 * 1024;
inline constexpr std::size_t kLogEventsPerPack = 10000;

// The findings in order, grouped into packs' worth. A finding alone over the budget has
// its LogContent shortened to fit.
std::vector<std::vector<SMLogEvent>> SplitLogEvents(std::vector<SMLogEvent> events,
                                                    std::size_t budget = kLogEventPackBudget);

}  // namespace ostrel
