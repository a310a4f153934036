// Arbitrary condition values (the server may rewrite the configuration) into both
// condition parsers, the name directives and the wildcard matcher, and a line through
// the compiled condition.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "osinfo/logwatch/conditions.h"
#include "osinfo/logwatch/event_log_watcher.h"
#include "osinfo/logwatch/line_matcher.h"
#include "osinfo/logwatch/name_expansion.h"
#include "platform/local_time.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel::osinfo;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The part after the first newline is a line (or a file name) to try the condition on.
  std::string_view value = text.substr(0, text.find('\n'));
  std::string_view line = value.size() < text.size() ? text.substr(value.size() + 1) : std::string_view();

  ParsedLogConfig file = parseLogConfig(value);
  auto compiled = CompileCondition(file.Condition);
  if (compiled->Usable()) {
    (void)compiled->Matches(line);
    (void)compiled->Excluded(line);
  }
  RepeatCounters counters;
  (void)counters.Count("f", file.Condition, 1000);
  (void)WildcardMatch(file.FileName, line);
  (void)ExpandDirectives(file.FileName, 1'700'000'000'123, ostrel::platform::UtcTime);

  ParsedEventLogConfig event = parseEventLogConfig(value);
  if (event.Valid) {
    ostrel::platform::EventLogRecord record;
    record.Message = std::string(line);
    (void)EventMatches(*CompileEventCondition(event.Status), record);
  }
  (void)ParseLogFileKey(value);
  return 0;
}
