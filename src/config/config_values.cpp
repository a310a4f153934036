/*
 * Turns the text values of a parsed properties file into typed settings and gathers them into a
 * Config record. Each typed getter fetches its text through getValue, hands it to a strict parser
 * and falls back to its default when the parser gives nothing, so a missing key and a malformed
 * one end alike. The parsers trim nothing; getValueDefault has already done that. BuildConfig runs
 * the getters key by key over a copy of the previous record, which lets it keep the parsed
 * down-check targets while their text stays the same.
 */
#include "config/config_values.h"

#include <algorithm>
#include <charconv>

#include "util/log.h"
#include "util/port_range.h"

namespace ostrel::config {
namespace {

// The set is spelled out so that the result depends on no locale and a negative char is harmless,
// which std::isspace does not promise.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The whole text must be one number in T's range; there is no partial result. "+7" gives 7, while
// "", "+", "7x" and " 7" give nothing.
template <typename T>
std::optional<T> ParseInteger(std::string_view text) {
  // from_chars takes a '-' but not a '+'.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Without this check "+-5" would lose its plus and be read as -5.
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
  // Overflow shows up in ec, and trailing characters show up as end stopping short, so both tests
  // are needed.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string TrimSpace(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// The match is exact: "tRUE", "yes" and the empty text give nothing, which getBoolean turns into
// the caller's default.
std::optional<bool> ParseBool(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True")
    return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") {
    return false;
  }
  return std::nullopt;
}

std::optional<std::int32_t> ParseInt32(std::string_view text) { return ParseInteger<std::int32_t>(text); }
std::optional<std::int64_t> ParseInt64(std::string_view text) { return ParseInteger<std::int64_t>(text); }

std::vector<std::string> Tokenize(std::string_view text, std::string_view delimiters) {
  // Empty text comes back as one empty piece, so callers that want an empty list must test for it
  // first. Text made only of delimiters, such as ",,", passes this line and gives an empty list.
  if (text.empty() || delimiters.empty()) return {std::string(text)};
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    // Skipping the whole run of delimiters is what drops empty pieces: "a,,b" gives "a" and "b".
    auto start = text.find_first_not_of(delimiters, at);
    if (start == std::string_view::npos) break;
    auto end = text.find_first_of(delimiters, start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

std::vector<std::string> SplitEach(std::string_view text, char separator) {
  std::vector<std::string> out;
  for (;;) {
    auto at = text.find(separator);
    // On the last round at is npos, and substr then takes all that remains. So "a," gives "a" and
    // an empty piece.
    out.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return out;
    text.remove_prefix(at + 1);
  }
}

std::string getValueDefault(const properties::Properties& p, const std::string& key, const std::string& def) {
  auto got = p.TryGet(key);
  // Only a missing or unexpandable key takes def. A key that is present with a blank value returns
  // the empty string.
  if (!got || !got->has_value()) return def;
  return TrimSpace(**got);
}

std::string getValue(const properties::Properties& p, const std::string& key) {
  return getValueDefault(p, key, "");
}

// The empty string getValue returns for a missing key does not parse, and that is how def is
// reached. A blank or misspelled value takes the same path.
bool getBoolean(const properties::Properties& p, const std::string& key, bool def) {
  return ParseBool(getValue(p, key)).value_or(def);
}

std::int32_t getInt(const properties::Properties& p, const std::string& key, std::int32_t def) {
  return ParseInt32(getValue(p, key)).value_or(def);
}

std::int64_t getLong(const properties::Properties& p, const std::string& key, std::int64_t def) {
  return ParseInt64(getValue(p, key)).value_or(def);
}

// Serves both as the default for a missing key and as the replacement for a timeout that is zero
// or negative.
constexpr std::int32_t kDefaultDownCheckTimeout = 10000;

// def itself is not required to be a port: it is returned as given when the number read is out of
// range.
std::int32_t getPort(const properties::Properties& p, const std::string& key, std::int32_t def) {
  const std::int32_t port = getInt(p, key, def);
  if (IsValidPort(port)) return port;
  log::Debug(key, port, "is not a port from 1 to 65535; using", def);
  return def;
}

DownCheckTargets ParseDowncheckTarget(std::string_view text, std::vector<std::string>* problems) {
  DownCheckTargets out;
  if (text.empty()) return out;
  auto report = [&](const std::string& piece, const std::string& what) {
    if (problems) problems->push_back("entry \"" + piece + "\" " + what);
  };
  for (const auto& piece : Tokenize(text, ",")) {
    // Empty parts vanish here, so "web::80" has two parts and is skipped below instead of being
    // taken as a target without a host.
    auto parts = Tokenize(piece, ":");
    if (parts.size() < 3) {
      report(piece, "is not name:host:port; it is skipped");
      continue;
    }
    auto port = ParseInt32(TrimSpace(parts[2]));
    // Zero stands for a port that did not parse. It is no valid port, so the one test further down
    // drops unparsable and out-of-range ports alike.
    DownCheckItem item{TrimSpace(parts[0]), TrimSpace(parts[1]), port.value_or(0)};
    // Only a host made of white space gets here empty. It is reported, but the entry still goes
    // into the result if its port is valid.
    if (item.Host.empty()) report(piece, "has no host");
    if (!port || !IsValidPort(*port)) report(piece, "has port \"" + TrimSpace(parts[2]) + "\", not 1 to 65535");
    if (parts.size() > 3) report(piece, "has more than three ':'-parts (an IPv6 address cannot be written here)");
    // A target without a usable port is never dialled, and leaving it out of the map
    // also keeps it out of every later write of the target list.
    if (!IsValidPort(item.Port)) {
      log::Debug("downcheck.target", piece, "skipped: the port must be a number from 1 to 65535");
      continue;
    }
    // The key is the entry's untrimmed text, so exact repeats collapse into one, while two entries
    // that differ only in blanks stay separate.
    out[piece] = std::move(item);
  }
  return out;
}

std::optional<Config> BuildConfig(const properties::Properties& p, const Config& previous) {
  // `enabled` comes first: a disabled agent applies nothing else.
  if (!getBoolean(p, "enabled", true)) return std::nullopt;

  // Fields not assigned below carry over from previous. For those that are, a key removed from the
  // file returns to its default, not to its earlier value.
  Config c = previous;
  c.Enabled = true;
  c.License = getValue(p, "license");
  {
    auto hosts = getValue(p, "ostrel.server.host");
    // The test is needed because Tokenize would turn empty text into one empty host. A colon also
    // separates, so "a:b" is two hosts and no port can be given here. Pieces are not trimmed.
    c.OstrelHost = hosts.empty() ? std::vector<std::string>{} : Tokenize(hosts, "/:,");
  }
  c.OstrelPort = getPort(p, "ostrel.server.port", 6600);
  c.CypherLevel = getInt(p, "cypher_level", 128);
  c.TimeSyncInterval = getLong(p, "time_sync_interval", 30);
  c.CreatedTime = getLong(p, "createdtime", 0);
  c.DownCheckEnabled = getBoolean(p, "downcheck.enabled", false);
  // The floor applies to configured values too: 1000 becomes 5000.
  c.DownCheckInterval = std::max(getInt(p, "downcheck.interval", 10000), 5000);
  c.DownCheckTimeout = getInt(p, "downcheck.timeout", kDefaultDownCheckTimeout);
  if (c.DownCheckTimeout <= 0) {
    // A deadline already past would report every target down.
    log::Debug("downcheck.timeout", c.DownCheckTimeout, "must be above 0; using", kDefaultDownCheckTimeout);
    c.DownCheckTimeout = kDefaultDownCheckTimeout;
  }
  c.DownCheckConcurrent = getInt(p, "downcheck.concurrent", 5);
  {
    auto targets = getValue(p, "downcheck.target");
    // DownCheckTargetStr is the text the current map was parsed from, and the two must change
    // together. Unchanged text keeps the map and avoids logging its skipped entries again.
    // Removing the key makes the text empty, which clears the map.
    if (targets != c.DownCheckTargetStr) {
      c.DownCheckTarget = ParseDowncheckTarget(targets);
      // The move must follow the parse, which reads the same string.
      c.DownCheckTargetStr = std::move(targets);
    }
  }
  c.DownCheckListenEnabled = getBoolean(p, "downcheck.listen.enabled", true);
  c.AgentlessInterval = std::max(getInt(p, "agentless.interval", 60000), 5000);
  c.AgentlessTimeout = getInt(p, "agentless.timeout", 10000);
  c.AgentlessConcurrent = getInt(p, "agentless.concurrent", 5);
  {
    auto tags = getValue(p, "tag.agent");
    // SplitEach gives one empty piece for empty text, so without the test an unset key would yield
    // one empty tag.
    c.Tags = tags.empty() ? std::vector<std::string>{} : SplitEach(tags, ',');
  }
  c.AttrUrl = getValue(p, "attr.url");
  c.ProcessFallback = getBoolean(p, "processfallback", false);
  // An unset key yields a list holding one empty string, not an empty list.
  c.CifsMount = SplitEach(getValue(p, "cifs.mount"), ',');
  c.SampleType = getValue(p, "sample_type");
  c.IPReg = getBoolean(p, "ipreg", true);
  c.Oid = getInt(p, "oid", 0);
  c.PeerPort = getPort(p, "peer.port", 10120);
  c.WebcheckInterval = getInt(p, "webcheck.interval", 60000);
  c.WinServiceInterval = getInt(p, "webcheck.interval", 30000);
  c.LogCoolTime = std::chrono::seconds(getInt(p, "log.cooltime", 180));
  c.ExitOnFail = getBoolean(p, "exit_on_fail", false);
  c.Timeout = getInt(p, "osapi.timeout", 30);
  c.Debug = getBoolean(p, "debug", false);
  c.LogActionCoolTime = getInt(p, "logaction.cooltime", 600);
  c.ExecutionScriptAllowed = SplitEach(getValue(p, "log.allow.script"), ',');
  c.ExecutionScriptCacheTimeout = getInt(p, "execution.cache.timeout", 60000);
  c.DebugStack = getBoolean(p, "debug.stack", false);
  c.DebugStackInterval = getInt(p, "debug.stack.interval", 5);
  c.SessionPingCheck = getBoolean(p, "session.pingcheck", true);
  c.SessionFDCheck = getBoolean(p, "session.fdcheck", false);
  c.WindowsFilterSystemProcess = getBoolean(p, "process.filter.system", false);
  c.ServerProcessMonCheck = getBoolean(p, "process.moncheck", true);
  c.ServerProcessFDCheck = getBoolean(p, "process.fdcheck", true);
  c.Okind = getValue(p, "okind");
  c.WmiEnabled = getBoolean(p, "wmi.enabled", true);
  c.LoopAllOff = getBoolean(p, "debug.module.alloff", false);
  c.SendPerfMap = getBoolean(p, "debug.send.perf", false);
  c.NativeAPIEnabled = getBoolean(p, "native_api.enabled", false);
  c.ProcessAll = getBoolean(p, "process.all", false);
  c.MaxDiskMount = getInt(p, "disk.mount.max", 30);
  c.Oname = getValue(p, "oname");
  c.PerfCounterEnabled = getBoolean(p, "perfcounter.enabled", false);
  c.PerformanceCounterInterval = getInt(p, "perfcounter.interval", 10);
  c.HouseKeepEnabled = getBoolean(p, "housekeeping.enabled", true);
  c.HouseKeepHour = getInt(p, "housekeeping.hour", 2);
  c.HouseKeepCooltime = getInt(p, "housekeeping.cooltime", 12);
  c.MaxErrorLogAge = getInt(p, "agent.log.age", 37);
  c.MaxErrorLogSize = getInt(p, "agent.log.size", 10);
  c.MaxErrorLogBackup = getInt(p, "agent.log.backupfiles", 2);
  c.HealthCheckCoolTime = getInt(p, "healthcheck.cooltime", 3);
  c.ProcPssEnabled = getBoolean(p, "proc.pss.enabled", true);
  // The three default names apply only when the key is missing; a blank value gives a single empty
  // name.
  c.ProcPssNames = SplitEach(getValueDefault(p, "proc.pss.names", "httpd,apache,apache2"), ',');
  c.SendExperimental = getBoolean(p, "send.experimental", false);
  c.LogSkipThreshold = getInt(p, "log.skip.threshold", 1000);
  return c;
}

}  // namespace ostrel::config
