#include "agent/cli/config_check.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

#include "agent/counter/task_tcp.h"
#include "config/config.h"
#include "config/config_keys.h"
#include "config/config_values.h"
#include "lang/license/license.h"
#include "osinfo/logwatch/conditions.h"
#include "osinfo/logwatch/event_log_watcher.h"
#include "osinfo/logwatch/line_matcher.h"
#include "platform/file_system.h"
#include "util/properties/properties.h"

namespace ostrel::cli {
namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// What a key's value must be beyond its kind: a range, and below `clamp_below` the agent
// uses `clamp_to` instead (a warning, not a problem).
struct Range {
  std::string_view key;
  std::int64_t min;
  std::int64_t max;
  std::string_view why;  // said when the value is outside
  // The default of 0 means no replacement: each min in the table is 0 or more, so a number that
  // passes the min test is never below 0.
  std::int64_t clamp_below = 0;
  std::int64_t clamp_to = 0;
};

// Bounds are inclusive and no 64-bit number exceeds this one, so an entry that uses it is limited
// by its min alone.
constexpr std::int64_t kNoMax = INT64_MAX;

// A key that is not listed here gets no range test, only the test of its kind. For
// downcheck.interval, 0 is an error, 3000 is a warning that 5000 is used, and 5000 passes.
constexpr Range kRanges[] = {
    {"ostrel.server.port", 1, 65535, "a TCP port is 1 to 65535"},
    {"peer.port", 1, 65535, "a TCP port is 1 to 65535"},
    {"downcheck.interval", 1, kNoMax, "an interval is above 0", 5000, 5000},
    {"downcheck.timeout", 1, kNoMax, "a time limit is above 0"},
    {"downcheck.concurrent", 1, kNoMax, "at least one check must run"},
    {"webcheck.interval", 1, kNoMax, "an interval is above 0"},
    {"osapi.timeout", 1, kNoMax, "a time limit is above 0"},
    {"debug.stack.interval", 1, kNoMax, "an interval is above 0"},
    // The counter manager never runs a task whose interval is below 5 seconds.
    {"perfcounter.interval", 5, kNoMax, "the counter manager never runs a task more often than every 5 s"},
    {"housekeeping.hour", 0, 23, "an hour of the day is 0 to 23"},
    {"agent.log.size", 1, kNoMax, "the log needs a size above 0 to rotate at"},
    {"log.skip.threshold", 1, kNoMax, "the watcher reads at least one line a pass"},
    {"execution.cache.timeout", 0, kNoMax, "a time is not negative"},
};

// Finds a key by its full name. Table entries that end in a dot are families, not keys, and are
// passed over here.
const config::KeyInfo* FindKey(std::string_view key) {
  for (const auto& k : config::ConfigKeys())
    if (!k.key.ends_with('.') && k.key == key) return &k;
  return nullptr;
}

// Finds the family a key belongs to by its prefix: "tcp.check.db" belongs to "tcp.check.". If
// several prefixes fit, the first in the table is taken.
const config::KeyInfo* FindFamily(std::string_view key) {
  for (const auto& k : config::ConfigKeys())
    if (k.key.ends_with('.') && key.starts_with(k.key)) return &k;
  return nullptr;
}

// The line number of a "properties: Line %d: ..." message; 0 when there is none.
int LineOfParseError(const std::string& message) {
  static constexpr std::string_view kLead = "properties: Line ";
  if (!message.starts_with(kLead)) return 0;
  int line = 0;
  for (std::size_t i = kLead.size(); i < message.size() && message[i] >= '0' && message[i] <= '9'; ++i)
    line = line * 10 + (message[i] - '0');
  return line;
}

// Runs the checks over one parsed file and appends to the caller's report. Of the properties it
// uses m for the raw values, k for the keys to visit and lines for where each key was given. It
// keeps references to both arguments, so they must outlive it.
class Checker {
 public:
  Checker(const properties::Properties& p, CheckReport& report) : p_(p), report_(report) {}

  void Run() {
    // A key that other values refer to ("home=/opt" for "${home}/log") holds a shared piece
    // of text, not a setting.
    for (const auto& [key, raw] : p_.m) {
      // For "${home}/log" the prefix is at 0 and the closing brace at 6, so the name is the 4
      // characters from 2, "home". The search goes on one character after each prefix, so that a
      // reference inside another one is found too.
      for (std::size_t at = raw.find(p_.Prefix); at != std::string::npos; at = raw.find(p_.Prefix, at + 1)) {
        auto end = raw.find(p_.Postfix, at + p_.Prefix.size());
        // With no postfix after this point, a later prefix in the same value could not be closed
        // either.
        if (end == std::string::npos) break;
        referenced_.insert(raw.substr(at + p_.Prefix.size(), end - at - p_.Prefix.size()));
      }
    }
    // Must come after the loop above: CheckKey accepts an unknown key only when referenced_ holds
    // it, and the value that refers to it may stand anywhere in the file.
    for (const auto& key : p_.k) CheckKey(key);
    CheckLicense();
    CheckServers();
  }

 private:
  void Error(int line, std::string message) { report_.findings.push_back({line, false, std::move(message)}); }
  void Warn(int line, std::string message) { report_.findings.push_back({line, true, std::move(message)}); }

  // The last line the key was given on, because the value there is the one that holds; 0 for a key
  // that is not in the file.
  int LineOf(const std::string& key) const {
    auto it = p_.lines.find(key);
    return it == p_.lines.end() || it->second.empty() ? 0 : it->second.back();
  }

  // The value as the loader reads it (expanded, trimmed); nothing when it does not expand
  // (already reported).
  std::optional<std::string> Value(const std::string& key) const {
    auto got = p_.TryGet(key);
    // There are two ways to have no value: the expansion failed, or the result holds none. Callers
    // need not tell them apart.
    if (!got || !got->has_value()) return std::nullopt;
    return config::TrimSpace(**got);
  }

  // Reports repeated lines first, then expansion faults, and then sends the key to the check of
  // its kind or family. A value that does not expand gets no further check, as there is no text to
  // judge.
  void CheckKey(const std::string& key) {
    const int line = LineOf(key);
    // at throws for a key without an entry, so each key in k must have its lines recorded.
    const auto& lines = p_.lines.at(key);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
      Warn(lines[i + 1], Quoted(key) + " is given again (first on line " + std::to_string(lines[0]) +
                             "); the value on line " + std::to_string(lines.back()) + " holds");

    auto got = p_.TryGet(key);
    if (!got) {
      Error(line, "the value does not expand: " + got.Err().Message());
      return;
    }
    // The value is expanded a second time only to collect the names that resolved to nothing; the
    // text it yields is dropped.
    std::vector<std::string> unset;
    (void)p_.Expand(p_.m.at(key), &unset);
    for (const auto& name : unset)
      Warn(line, Quoted("${" + name + "}") + " is neither a key nor a set environment variable: it expands to nothing");

    // The full name is tried before the families, so a known key that also begins with a family's
    // prefix is judged by its own kind.
    if (const auto* info = FindKey(key)) {
      CheckValue(key, *info, line);
      return;
    }
    if (const auto* family = FindFamily(key)) {
      CheckFamilyEntry(key, *family, line);
      return;
    }
    if (referenced_.contains(key)) return;
    Error(line, "unknown key " + Quoted(key) + "; the nearest known key is " + Quoted(NearestKnownKey(key)));
  }

  // Tests the kind first and then the limits of the value; a value of the wrong kind is reported
  // once and goes no further. An unused key gets its warning and is still checked.
  void CheckValue(const std::string& key, const config::KeyInfo& info, int line) {
    if (info.read_by == "(not read)") Warn(line, Quoted(key) + " is kept for old files: the agent does not use it");
    auto value = Value(key);
    if (!value || value->empty()) return;  // empty: the default
    const std::string& v = *value;
    const std::string fallback = info.default_value.empty() ? "the default" : "the default " + std::string(info.default_value);
    if (info.kind == "boolean") {
      if (!config::ParseBool(v))
        Error(line, Quoted(key) + " = " + Quoted(v) + " is not a boolean (true or false); the agent uses " + fallback);
      else if (key == "enabled" && !*config::ParseBool(v))
        Warn(line, "enabled is false: the agent stops at start with exit status 1");
      return;
    }
    // Filled for the two integer kinds only. For other kinds it stays empty, which ends the method
    // before the range table.
    std::optional<std::int64_t> number;
    if (info.kind == "integer") {
      if (auto n = config::ParseInt32(v)) number = *n;
      if (!number) {
        Error(line, Quoted(key) + " = " + Quoted(v) + " is not a whole number (32-bit); the agent uses " + fallback);
        return;
      }
    } else if (info.kind == "64-bit integer") {
      number = config::ParseInt64(v);
      if (!number) {
        Error(line, Quoted(key) + " = " + Quoted(v) + " is not a whole number; the agent uses " + fallback);
        return;
      }
    }
    if (key == "cypher_level" && number && *number != 128 && *number != 192 && *number != 256) {
      Error(line, "cypher_level = " + v + " is none of 128, 192 or 256");
      return;
    }
    if (key == "downcheck.target") {
      // Only the list of problems matters here; the parsed targets are thrown away.
      std::vector<std::string> problems;
      config::ParseDowncheckTarget(v, &problems);
      for (const auto& p : problems) Error(line, "downcheck.target: " + p);
      return;
    }
    if (!number) return;
    for (const auto& r : kRanges) {
      if (r.key != key) continue;
      // The range is tested before the replacement, so a number below min is an error and never
      // also a warning.
      if (*number < r.min || *number > r.max) {
        Error(line, Quoted(key) + " = " + v + " is out of range: " + std::string(r.why));
      } else if (*number < r.clamp_below) {
        Warn(line, Quoted(key) + " = " + v + " is below " + std::to_string(r.clamp_below) + ": the agent uses " +
                       std::to_string(r.clamp_to));
      }
    }
  }

  // Picks the check by the family's prefix and uses the parsers of the counter and log-watch code
  // for the value. A family without a branch here gets no check of its values.
  void CheckFamilyEntry(const std::string& key, const config::KeyInfo& family, int line) {
    auto value = Value(key);
    if (!value) return;
    const std::string& v = *value;
    const std::string_view prefix = family.key;
    if (prefix == "tcp.check.") {
      auto e = counter::ParseTcpCheckEntry(v);
      // The branches run from the whole form to the details, so an entry gets one error, for the
      // first thing that fails.
      if (e.parts < 3) {
        Error(line, Quoted(key) + " = " + Quoted(v) + " is not tcp://host:port");
      } else if (e.protocol != "tcp") {
        Error(line, Quoted(key) + " = " + Quoted(v) + ": only tcp:// ports are checked");
      } else if (e.host.empty()) {
        Error(line, Quoted(key) + " = " + Quoted(v) + " has no host");
      } else if (e.port < 1 || e.port > 65535) {
        Error(line, Quoted(key) + " = " + Quoted(v) + " has no port of 1 to 65535");
      }
    } else if (prefix == "log.file.") {
      // The key is judged before its value, so a malformed name is reported even when the value is
      // empty.
      if (!osinfo::ParseLogFileKey(key)) {
        Error(line, Quoted(key) + " is not log.file.<trigger>.<name>; the condition is ignored");
        return;
      }
      if (v.empty()) return;
      for (const auto& p : osinfo::LogConfigProblems(v)) Error(line, Quoted(key) + ": " + p);
      // The pattern is compiled even when problems were found above, so one entry can give several
      // findings in a single run.
      auto compiled = osinfo::CompileCondition(osinfo::parseLogConfig(v).Condition);
      if (!compiled->Usable())
        Error(line, Quoted(key) + ": RE2 refuses the " + compiled->Error + "; the condition is off");
    } else if (prefix == "log.event.") {
      if (v.empty()) return;
      auto problems = osinfo::EventLogConfigProblems(v);
      for (const auto& p : problems) Error(line, Quoted(key) + ": " + p);
      auto parsed = osinfo::parseEventLogConfig(v);
      // Without a valid parse there is no keyword worth compiling, and the problems have been
      // reported above.
      if (!parsed.Valid) return;
      auto compiled = osinfo::CompileEventCondition(parsed.Status);
      if (!parsed.Status.Keyword.empty() && !compiled->Pattern)
        Warn(line, Quoted(key) + ": RE2 refuses the keyword " + Quoted(parsed.Status.Keyword) +
                       " as a pattern; it is matched as plain text");
    } else if (prefix == "debug.module.enabled.") {
      if (!v.empty() && !config::ParseBool(v))
        Error(line, Quoted(key) + " = " + Quoted(v) + " is not a boolean (true or false); the key is ignored");
    }
  }

  void CheckLicense() {
    // An absent key is treated like an empty one and gives the same error, without a line number.
    // This tells it apart from a value that does not expand, which has been reported already.
    auto value = p_.m.contains("license") ? Value("license") : std::optional<std::string>("");
    if (!value) return;  // does not expand: reported with its line
    const int line = LineOf("license");
    if (value->empty()) {
      Error(line, "no access key: set license= to the key the collection server gave out");
      return;
    }
    // The key itself is never printed.
    auto key = license::Parse(*value);
    const auto size = key.SecureKey.size();
    // The project code is tested first, so a key without one gets this error alone and not one
    // about its size as well. Neither message contains any part of the key; the second gives only
    // a length.
    if (key.Pcode <= 0) {
      Error(line, "the access key (license) is malformed: it holds no project code");
    } else if (size != 16 && size != 24 && size != 32) {
      Error(line, "the access key (license) is malformed: its security key is " + std::to_string(size) +
                      " bytes, not 16, 24 or 32");
    }
  }

  void CheckServers() {
    // As with the access key, an absent setting becomes an empty text, so that it is reported here
    // and not mistaken for a failed expansion.
    auto value = p_.m.contains("ostrel.server.host") ? Value("ostrel.server.host") : std::optional<std::string>("");
    if (!value) return;
    const int line = LineOf("ostrel.server.host");
    if (value->empty()) {
      Error(line, "no collection server: set ostrel.server.host");
      return;
    }
    for (const auto& host : config::Tokenize(*value, "/:,")) {
      if (!host.empty() && std::all_of(host.begin(), host.end(), [](char c) { return c >= '0' && c <= '9'; }))
        Warn(line, "ostrel.server.host: " + Quoted(host) +
                       " is taken as a host name (':' separates hosts here); the port is ostrel.server.port");
    }
  }

  const properties::Properties& p_;
  CheckReport& report_;
  // Names found between prefix and postfix in any raw value, known keys included. Run fills it
  // before the first CheckKey.
  std::set<std::string> referenced_;
};

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::size_t CheckReport::Errors() const {
  return static_cast<std::size_t>(std::count_if(findings.begin(), findings.end(), [](const auto& f) { return !f.warning; }));
}

// Each finding is one or the other, so what is not an error is a warning.
std::size_t CheckReport::Warnings() const { return findings.size() - Errors(); }

// Counts the fewest insertions, deletions and replacements that turn a into b: "prt" and "port"
// are 1 apart. A single row is kept; after step i, row[j] is the distance between the first i
// characters of a and the first j of b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old row[j] is needed as the diagonal of the next column, so it is saved before it is
      // overwritten.
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string NearestKnownKey(std::string_view key) {
  std::string best;
  std::size_t best_distance = SIZE_MAX;
  for (const auto& k : config::ConfigKeys()) {
    std::string candidate;
    std::size_t d = 0;
    if (k.key.ends_with('.')) {
      // A family is compared with as many dot-separated parts of the key as it has.
      const auto dots = static_cast<std::size_t>(std::count(k.key.begin(), k.key.end(), '.'));
      std::size_t end = 0, seen = 0;
      // For "log.fil.error.disk" and the family "log.file." this stops after the second dot.
      // "log.fil." is 1 away, and the suggestion becomes "log.file.error.disk", with the user's
      // own ending kept.
      while (seen < dots && end < key.size()) {
        if (key[end] == '.') ++seen;
        ++end;
      }
      d = EditDistance(key.substr(0, end), k.key);
      candidate = std::string(k.key) + std::string(key.substr(end));
      // A key with fewer dots than the family is compared whole and has no ending to keep, so
      // "tcpcheck" can lead to "tcp.check.<name>".
      if (seen < dots) candidate = std::string(k.key) + "<name>";
    } else {
      d = EditDistance(key, k.key);
      candidate = std::string(k.key);
    }
    // The strict comparison leaves the earlier table entry in place when two are equally near.
    if (d < best_distance) {
      best_distance = d;
      best = std::move(candidate);
    }
  }
  return best;
}

// contents without a value stands for a file that does not exist, which is different from an empty
// file. A missing file still goes through Checker with no keys, so the absent access key and
// server are reported beside the warning.
CheckReport CheckConfiguration(const std::string& path, const std::optional<std::string>& contents) {
  CheckReport report;
  report.path = path;
  properties::Properties p;
  if (!contents) {
    report.findings.push_back({0, true, "the file does not exist: the agent runs with every default"});
  } else {
    // The loader's own steps (decode, parse, expand), so that the check and the agent agree.
    auto text = properties::Decode(*contents + "\n", properties::Encoding::kUtf8);
    // A decoding fault is carried on as a failed parse, so the branch below reports both in the
    // same way.
    auto parsed = text ? properties::Parse(*text) : Result<properties::Properties>(text.Err());
    if (!parsed) {
      const std::string& message = parsed.Err().Message();
      report.findings.push_back({LineOfParseError(message), false,
                                 "the file does not parse (" + message + "); the agent does not start"});
      // Nothing was parsed, so there are no keys to check and this finding stands alone.
      return report;
    }
    p = std::move(*parsed);
  }
  report.keys = p.k.size();
  Checker(p, report).Run();
  std::stable_sort(report.findings.begin(), report.findings.end(), [](const auto& a, const auto& b) {
    const int la = a.line == 0 ? INT32_MAX : a.line, lb = b.line == 0 ? INT32_MAX : b.line;
    return la < lb;
  });
  return report;
}

std::string FormatCheckReport(const CheckReport& report) {
  std::string out;
  for (const auto& f : report.findings) {
    out += report.path;
    if (f.line > 0) out += " line " + std::to_string(f.line);
    out += f.warning ? ": warning: " : ": ";
    out += f.message;
    out += '\n';
  }
  out += report.path + ": ";
  if (report.Ok()) {
    out += "configuration OK (" + Plural(report.keys, "key", "keys");
    if (report.Warnings() > 0) out += ", " + Plural(report.Warnings(), "warning", "warnings");
    out += ")\n";
  } else {
    out += Plural(report.Errors(), "problem", "problems");
    if (report.Warnings() > 0) out += ", " + Plural(report.Warnings(), "warning", "warnings");
    out += "\n";
  }
  return out;
}

// Prints the report on standard output and returns the exit status. A path that Stat does not find
// is passed on as missing contents, while a file that is there but cannot be read ends the run
// with 1 and no report.
int RunCheck() {
  const std::string path = config::GetConfFile();
  std::optional<std::string> contents;
  auto& fs = platform::LocalFileSystem();
  if (fs.Stat(path)) {
    auto read = fs.ReadFile(path);
    if (!read) {
      std::string text = path + ": the file cannot be read: " + read.Err().Message() + "\n";
      std::fwrite(text.data(), 1, text.size(), stdout);
      return 1;
    }
    contents = std::move(*read);
  }
  auto report = CheckConfiguration(path, contents);
  std::string text = FormatCheckReport(report);
  // fwrite puts out the bytes as they are, so a percent sign from a configuration value is not
  // taken for a format.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return report.Ok() ? 0 : 1;
}

}  // namespace ostrel::cli
