/*
 * Turns the comma-separated values of the two condition kinds, and the dotted key of a log-file
 * condition, into structs, and lists what in a value will not work as written. Each parser and its
 * problem lister cut the value with the same ReadFields limits, so a message speaks of the fields
 * the parser saw. A number that does not read becomes a fallback instead of failing the parse.
 */
#include "osinfo/logwatch/conditions.h"

#include <charconv>
#include <vector>

#include "util/hash/hash.h"

namespace ostrel::osinfo {
namespace {

// The pieces between commas, at most `max` of them (the last one ends at the next comma).
// A piece is left out when, at its start, fewer than `min_rest` characters remain.
std::vector<std::string_view> ReadFields(std::string_view value, std::size_t max, std::size_t min_rest) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (out.size() < max) {
    // start is at most value.size(), so the subtraction cannot wrap. With min_rest 1, "a,,b,"
    // gives "a", "" and "b"; nothing remains after the last comma.
    if (value.size() - start < min_rest) break;
    std::size_t comma = value.find(',', start);
    if (comma == std::string_view::npos) {
      out.push_back(value.substr(start));
      break;
    }
    out.push_back(value.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// The range check comes before the cast: 4294967297 gives the fallback, not a number cut down to
// 32 bits.
int IntOr(std::string_view text, int fallback) {
  auto v = ParseDecimal(text);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return fallback;
  return static_cast<int>(*v);
}

}  // namespace

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  // from_chars accepts a minus sign but no plus, so the plus is taken off first.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Text left over, as in "5s", and a number too large for 64 bits both give nullopt.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// A missing field keeps the struct's default, an unreadable one gets the fallback:
// "2,app.log,ERROR" leaves Repeat at 1, while "2,app.log,ERROR,60,x" sets it to 0.
ParsedLogConfig parseLogConfig(std::string_view value) {
  ParsedLogConfig p;
  auto f = ReadFields(value, 6, 1);
  LogCondition& c = p.Condition;
  if (f.size() > 0) c.Severity = IntOr(f[0], -1);
  if (f.size() > 1) p.FileName = std::string(f[1]);
  if (f.size() > 2) c.RegexPattern = std::string(f[2]);
  if (f.size() > 3) c.Duration = ParseDecimal(f[3]).value_or(0);
  if (f.size() > 4) c.Repeat = ParseDecimal(f[4]).value_or(0);
  if (f.size() > 5) c.RegexExcludePattern = std::string(f[5]);
  return p;
}

std::optional<LogFileKey> ParseLogFileKey(std::string_view key) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= key.size()) {
    std::size_t dot = key.find('.', start);
    if (dot == std::string_view::npos) dot = key.size();
    if (dot > start) parts.push_back(key.substr(start, dot - start));
    start = dot + 1;
  }
  // Parts past the fourth are ignored: "log.file.t1.a.b" gives trigger "t1" and name "a".
  if (parts.size() < 4) return std::nullopt;
  return LogFileKey{std::string(parts[2]), std::string(parts[3])};
}

ParsedEventLogConfig parseEventLogConfig(std::string_view value) {
  ParsedEventLogConfig p;
  p.Hash = HashStr(value);
  auto f = ReadFields(value, 6, 2);
  EventLogStatus& s = p.Status;
  if (f.size() > 0) s.Severity = IntOr(f[0], -1);
  if (f.size() > 1) s.LogFile = std::string(f[1]);
  if (f.size() > 2) s.Type = IntOr(f[2], -1);
  if (f.size() > 3) s.EventCode = IntOr(f[3], -1);
  if (f.size() > 4) s.SourceName = std::string(f[4]);
  if (f.size() > 5) s.Keyword = std::string(f[5]);
  // "1,System,2,7,App" has five fields and is valid. "1,System,2,7,S" is not: one character
  // remains after the last comma, so only four fields are read.
  p.Valid = f.size() >= 5;
  return p;
}

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

std::vector<std::string> LogConfigProblems(std::string_view value) {
  std::vector<std::string> out;
  auto f = ReadFields(value, 6, 1);
  if (f.size() > 0 && !ParseDecimal(f[0]))
    out.push_back("severity " + Quoted(f[0]) + " is not a whole number (-1 is used)");
  if (f.size() < 2 || f[1].empty()) out.push_back("no file name in the second field");
  if (f.size() > 3) {
    auto d = ParseDecimal(f[3]);
    // An empty duration passes without a message, but an empty repeat is reported below, because
    // the 0 it becomes keeps the condition from reporting.
    if (!f[3].empty() && !d) out.push_back("duration " + Quoted(f[3]) + " is not a whole number of seconds (0 is used)");
    if (d && *d < 0) out.push_back("duration " + Quoted(f[3]) + " is below 0: the condition never reports");
  }
  if (f.size() > 4) {
    auto r = ParseDecimal(f[4]);
    if (!r) {
      out.push_back("repeat " + Quoted(f[4]) + " is not a whole number (0 is used: the condition never reports)");
    } else if (*r < 1) {
      out.push_back("repeat " + Quoted(f[4]) + " is below 1: the condition never reports");
    }
  }
  return out;
}

std::vector<std::string> EventLogConfigProblems(std::string_view value) {
  std::vector<std::string> out;
  auto f = ReadFields(value, 6, 2);
  if (f.size() < 5) {
    out.push_back("needs at least five fields (severity,log,type,code,source[,keyword]); the condition is ignored");
    // Returning here keeps the indexing below within the fields that were read.
    return out;
  }
  if (!ParseDecimal(f[0])) out.push_back("severity " + Quoted(f[0]) + " is not a whole number (-1 is used)");
  if (f[1].empty()) out.push_back("no log name in the second field");
  auto type = ParseDecimal(f[2]);
  if (!type) {
    out.push_back("event type " + Quoted(f[2]) + " is not a whole number (-1, any type, is used)");
  } else if (*type != -1 && *type != 1 && *type != 2 && *type != 4 && *type != 8 && *type != 16) {
    out.push_back("event type " + Quoted(f[2]) + " is none of 1, 2, 4, 8, 16 or -1: no event matches");
  }
  if (!ParseDecimal(f[3])) out.push_back("event code " + Quoted(f[3]) + " is not a whole number (-1, any code, is used)");
  return out;
}

}  // namespace ostrel::osinfo
