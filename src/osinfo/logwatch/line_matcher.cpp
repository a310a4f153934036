#include "osinfo/logwatch/line_matcher.h"

#include <algorithm>
#include <limits>

#include <re2/re2.h>

#include "util/log.h"

namespace ostrel::osinfo {
namespace {

std::unique_ptr<re2::RE2> Compile(const std::string& pattern, std::string& error) {
  if (pattern.empty()) return nullptr;
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<re2::RE2>(pattern, options);
  if (!re->ok() && error.empty()) error = "pattern \"" + pattern + "\": " + re->error();
  return re;
}

}  // namespace

CompiledCondition::CompiledCondition() = default;
CompiledCondition::~CompiledCondition() = default;

bool CompiledCondition::Matches(std::string_view line) const {
  return !Pattern || re2::RE2::PartialMatch(line, *Pattern);
}

bool CompiledCondition::Excluded(std::string_view line) const {
  return Exclude && re2::RE2::PartialMatch(line, *Exclude);
}

std::shared_ptr<const CompiledCondition> CompileCondition(const LogCondition& condition) {
  auto c = std::make_shared<CompiledCondition>();
  c->Condition = condition;
  c->Pattern = Compile(condition.RegexPattern, c->Error);
  c->Exclude = Compile(condition.RegexExcludePattern, c->Error);
  if (!c->Error.empty()) log::Debug("watchInc :", c->Error);
  return c;
}

bool RepeatCounters::Count(const std::string& path, const LogCondition& c, std::int64_t now_ms) {
  // Repeat 1 reports every match, two in the same millisecond included (the window
  // arithmetic below would drop the second one when Duration is 0).
  if (c.Repeat == 1) return true;
  key_.assign(path);
  key_ += '\\';
  key_ += c.RegexPattern;
  auto [it, fresh] = counts_.try_emplace(key_);
  LogEventCount& n = it->second;
  // A duration from the configuration can be any number: keep the window in range.
  constexpr std::int64_t kMaxDurationSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
  const std::int64_t window = std::clamp<std::int64_t>(c.Duration, 0, kMaxDurationSeconds) * 1000;
  if (fresh || now_ms - n.FirstOccured > window) {
    n.Count = 0;
    n.FirstOccured = now_ms;
  }
  ++n.Count;
  return n.Count == c.Repeat && now_ms - n.FirstOccured <= window;
}

}  // namespace ostrel::osinfo
