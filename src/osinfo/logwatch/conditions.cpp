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

int IntOr(std::string_view text, int fallback) {
  auto v = ParseDecimal(text);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return fallback;
  return static_cast<int>(*v);
}

}  // namespace

std::optional<std::int64_t> ParseDecimal(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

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
  p.Valid = f.size() >= 5;
  return p;
}

}  // namespace ostrel::osinfo
