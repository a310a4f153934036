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
  bool operator==(const SMLogEvent&) const = default;
};

struct SMLogEventPack final : public Pack {
  std::vector<SMLogEvent> Events;

  std::int16_t GetPackType() const override { return packtype::kLogEvent; }
  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
