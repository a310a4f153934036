// Matching one line against the conditions of a followed file: RE2 patterns compiled
// once per condition change (linear-time matching, so a pattern from the server cannot
// stall the watcher), and the repetition windows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "osinfo/logwatch/conditions.h"

namespace re2 {
class RE2;
}

namespace ostrel::osinfo {

// A condition with its patterns compiled.
struct CompiledCondition {
  LogCondition Condition;
  std::unique_ptr<re2::RE2> Pattern;  // null when the pattern is empty
  std::unique_ptr<re2::RE2> Exclude;  // null when the exclusion is empty
  std::string Error;                  // why a pattern was refused; the condition is then off

  CompiledCondition();
  ~CompiledCondition();
  bool Usable() const { return Error.empty(); }
  // The pattern is found in the line (an empty pattern takes every line).
  bool Matches(std::string_view line) const;
  // The exclusion is found in the line.
  bool Excluded(std::string_view line) const;
};

// Compiles both patterns; a refused one is logged at debug level ("watchInc :").
std::shared_ptr<const CompiledCondition> CompileCondition(const LogCondition& condition);

// The repetition counters of the reading thread, by file path "\" pattern.
class RepeatCounters {
 public:
  // Counts one match at now_ms; true when it completes a report: the Repeat-th match
  // within Duration seconds of the window's first. With Repeat 1 every match reports.
  bool Count(const std::string& path, const LogCondition& c, std::int64_t now_ms);
  std::size_t Size() const { return counts_.size(); }

 private:
  struct LogEventCount {
    std::int64_t Count = 0;
    std::int64_t FirstOccured = 0;
  };
  std::unordered_map<std::string, LogEventCount> counts_;
  std::string key_;  // reused to build keys without a fresh allocation per line
};

}  // namespace ostrel::osinfo
