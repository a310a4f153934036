// The two kinds of watch conditions read from the configuration:
//   log.file.<trigger>.<name> = severity,file,pattern,duration,repeat,exclusion
//   log.event.<name>          = severity,log,type,code,source,keyword
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::osinfo {

// One log-file condition.
struct LogCondition {
  std::string RegexPattern;         // a line must contain a match; empty = every line
  std::string RegexExcludePattern;  // a line containing a match is rejected; empty = none
  int Severity = -1;
  std::string TriggerId;
  std::int64_t Duration = 0;  // window in seconds
  std::int64_t Repeat = 1;    // matches within the window that make one report
  bool operator==(const LogCondition&) const = default;
};

struct ParsedLogConfig {
  std::string FileName;  // the configured name, with date directives and wildcards
  LogCondition Condition;
};

// The value of a "log.file." key. Fields are read from the left while text remains after
// the previous comma; the sixth is the last one read.
ParsedLogConfig parseLogConfig(std::string_view value);

struct LogFileKey {
  std::string TriggerId;
  std::string ConditionName;
};

// "log.file.<trigger>.<name>": the key split at dots with empty parts dropped; nullopt
// for a key of fewer than four parts.
std::optional<LogFileKey> ParseLogFileKey(std::string_view key);

// One event-log condition.
struct EventLogStatus {
  std::string LogFile;
  std::int32_t Type = -1;       // 1, 2, 4, 8, 16, or -1 for any
  std::string SourceName;       // empty = any
  std::int32_t EventCode = -1;  // -1 = any
  int Severity = -1;
  std::string Keyword;  // pattern (or, when it is no pattern, plain text); empty = any
  bool operator==(const EventLogStatus&) const = default;
};

struct ParsedEventLogConfig {
  EventLogStatus Status;
  std::int32_t Hash = 0;  // of the whole value
  bool Valid = false;     // the fifth field was read
};

// The value of a "log.event." key. A field is read only while at least two characters
// remain after the previous comma, so a last field of one character, or an empty last
// field, is not read.
ParsedEventLogConfig parseEventLogConfig(std::string_view value);

// The fields of a "log.file." value that the watcher cannot take as written, each with what
// it does instead; empty when every field reads. Patterns are not compiled here.
std::vector<std::string> LogConfigProblems(std::string_view value);
// The same for a "log.event." value (the keyword is not compiled here).
std::vector<std::string> EventLogConfigProblems(std::string_view value);

// A decimal integer as a whole ("+5", "-1"), or nullopt.
std::optional<std::int64_t> ParseDecimal(std::string_view text);

}  // namespace ostrel::osinfo
