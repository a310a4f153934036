/*
 * Turns short configuration texts into records and compares their fields with what the keys should
 * give. Props parses the text, and Build hands the result to BuildConfig together with a previous
 * record, which matters for downcheck.target because its map is kept while its text is unchanged.
 * One table gives the default of each plain key and is run with the key absent and with an
 * unreadable value. Clamps, port ranges, lists, targets and the disabled state follow rules of
 * their own and have separate tests.
 */
#include "config/config_values.h"

#include <gtest/gtest.h>

#include <functional>

namespace ostrel::config {
namespace {

using Strings = std::vector<std::string>;

properties::Properties Props(const std::string& text) {
  auto p = properties::Load(text, properties::Encoding::kUtf8);
  // The streamed message is evaluated only when the check fails, so Err is not called on a good
  // result. After a failure the caller goes on with an empty property set instead of reading a
  // missing one.
  EXPECT_TRUE(p.Ok()) << p.Err().Message();
  return p.Ok() ? *p : properties::Properties{};
}

// The text must not disable the agent: BuildConfig then returns no record and the check here
// fails. Tests of that case call BuildConfig directly.
Config Build(const std::string& text, const Config& previous = Config{}) {
  auto c = BuildConfig(Props(text), previous);
  EXPECT_TRUE(c.has_value());
  return c.value_or(Config{});
}

// Each item gets its own brackets, so no items, "[]", and one empty item, "[<>]", look different,
// and blanks around an item can be seen.
std::string Show(const std::vector<std::string>& list) {
  std::string out = "[";
  for (const auto& s : list) out += "<" + s + ">";
  return out + "]";
}

// Each key with the field it sets (as text), its default and a value that does not parse.
struct KeyCase {
  std::string key;
  // Giving text lets booleans, numbers and lists share one table and one comparison.
  std::function<std::string(const Config&)> field;
  std::string default_text;
  std::string junk;  // empty: any text is valid for the key
};

std::string B(bool b) { return b ? "true" : "false"; }
template <typename T>
std::string N(T v) {
  return std::to_string(v);
}

// Some of the unreadable values sit just past a limit: 9223372036854775808 is one more than a
// 64-bit integer holds, and 2147483648 one more than a 32-bit one. 4294967296 is 2 to the power
// 32, which would turn into 0 if its upper bits were dropped. Others, such as 256.0 and 1e4, are
// numbers but not written as integers. A new row needs the default exactly as its field function
// prints it.
const std::vector<KeyCase>& KeyTable() {
  static const std::vector<KeyCase> table = {
      {"enabled", [](const Config& c) { return B(c.Enabled); }, "true", "Yes"},
      {"license", [](const Config& c) { return c.License; }, "", ""},
      {"ostrel.server.host", [](const Config& c) { return Show(c.OstrelHost); }, "[]", ""},
      {"ostrel.server.port", [](const Config& c) { return N(c.OstrelPort); }, "6600", "66x"},
      {"cypher_level", [](const Config& c) { return N(c.CypherLevel); }, "128", "256.0"},
      {"time_sync_interval", [](const Config& c) { return N(c.TimeSyncInterval); }, "30",
       "9223372036854775808"},
      {"createdtime", [](const Config& c) { return N(c.CreatedTime); }, "0", "x"},
      {"downcheck.enabled", [](const Config& c) { return B(c.DownCheckEnabled); }, "false", "on"},
      {"downcheck.interval", [](const Config& c) { return N(c.DownCheckInterval); }, "10000", "1e4"},
      {"downcheck.timeout", [](const Config& c) { return N(c.DownCheckTimeout); }, "10000", "x"},
      {"downcheck.concurrent", [](const Config& c) { return N(c.DownCheckConcurrent); }, "5", "x"},
      {"downcheck.listen.enabled", [](const Config& c) { return B(c.DownCheckListenEnabled); }, "true", "no"},
      {"agentless.interval", [](const Config& c) { return N(c.AgentlessInterval); }, "60000", "x"},
      {"agentless.timeout", [](const Config& c) { return N(c.AgentlessTimeout); }, "10000", "x"},
      {"agentless.concurrent", [](const Config& c) { return N(c.AgentlessConcurrent); }, "5", "x"},
      {"tag.agent", [](const Config& c) { return Show(c.Tags); }, "[]", ""},
      {"attr.url", [](const Config& c) { return c.AttrUrl; }, "", ""},
      {"processfallback", [](const Config& c) { return B(c.ProcessFallback); }, "false", "yes"},
      {"cifs.mount", [](const Config& c) { return Show(c.CifsMount); }, "[<>]", ""},
      {"sample_type", [](const Config& c) { return c.SampleType; }, "", ""},
      {"ipreg", [](const Config& c) { return B(c.IPReg); }, "true", "x"},
      {"oid", [](const Config& c) { return N(c.Oid); }, "0", "x"},
      {"peer.port", [](const Config& c) { return N(c.PeerPort); }, "10120", "x"},
      {"log.cooltime", [](const Config& c) { return N(c.LogCoolTime.count()); }, "180000000000", "3m"},
      {"exit_on_fail", [](const Config& c) { return B(c.ExitOnFail); }, "false", "x"},
      {"osapi.timeout", [](const Config& c) { return N(c.Timeout); }, "30", "x"},
      {"debug", [](const Config& c) { return B(c.Debug); }, "false", "x"},
      {"logaction.cooltime", [](const Config& c) { return N(c.LogActionCoolTime); }, "600", "x"},
      {"log.allow.script", [](const Config& c) { return Show(c.ExecutionScriptAllowed); }, "[<>]", ""},
      {"execution.cache.timeout", [](const Config& c) { return N(c.ExecutionScriptCacheTimeout); }, "60000",
       "x"},
      {"debug.stack", [](const Config& c) { return B(c.DebugStack); }, "false", "x"},
      {"debug.stack.interval", [](const Config& c) { return N(c.DebugStackInterval); }, "5", "x"},
      {"session.pingcheck", [](const Config& c) { return B(c.SessionPingCheck); }, "true", "x"},
      {"session.fdcheck", [](const Config& c) { return B(c.SessionFDCheck); }, "false", "x"},
      {"process.filter.system", [](const Config& c) { return B(c.WindowsFilterSystemProcess); }, "false",
       "x"},
      {"process.moncheck", [](const Config& c) { return B(c.ServerProcessMonCheck); }, "true", "x"},
      {"process.fdcheck", [](const Config& c) { return B(c.ServerProcessFDCheck); }, "true", "x"},
      {"okind", [](const Config& c) { return c.Okind; }, "", ""},
      {"wmi.enabled", [](const Config& c) { return B(c.WmiEnabled); }, "true", "x"},
      {"debug.module.alloff", [](const Config& c) { return B(c.LoopAllOff); }, "false", "x"},
      {"debug.send.perf", [](const Config& c) { return B(c.SendPerfMap); }, "false", "x"},
      {"native_api.enabled", [](const Config& c) { return B(c.NativeAPIEnabled); }, "false", "x"},
      {"process.all", [](const Config& c) { return B(c.ProcessAll); }, "false", "x"},
      {"disk.mount.max", [](const Config& c) { return N(c.MaxDiskMount); }, "30", "x"},
      {"oname", [](const Config& c) { return c.Oname; }, "", ""},
      {"perfcounter.enabled", [](const Config& c) { return B(c.PerfCounterEnabled); }, "false", "x"},
      {"perfcounter.interval", [](const Config& c) { return N(c.PerformanceCounterInterval); }, "10", "x"},
      {"housekeeping.enabled", [](const Config& c) { return B(c.HouseKeepEnabled); }, "true", "x"},
      {"housekeeping.hour", [](const Config& c) { return N(c.HouseKeepHour); }, "2", "x"},
      {"housekeeping.cooltime", [](const Config& c) { return N(c.HouseKeepCooltime); }, "12", "x"},
      {"agent.log.age", [](const Config& c) { return N(c.MaxErrorLogAge); }, "37", "x"},
      {"agent.log.size", [](const Config& c) { return N(c.MaxErrorLogSize); }, "10", "x"},
      {"agent.log.backupfiles", [](const Config& c) { return N(c.MaxErrorLogBackup); }, "2", "x"},
      {"healthcheck.cooltime", [](const Config& c) { return N(c.HealthCheckCoolTime); }, "3", "4294967296"},
      {"proc.pss.enabled", [](const Config& c) { return B(c.ProcPssEnabled); }, "true", "x"},
      {"proc.pss.names", [](const Config& c) { return Show(c.ProcPssNames); }, "[<httpd><apache><apache2>]",
       ""},
      {"send.experimental", [](const Config& c) { return B(c.SendExperimental); }, "false", "x"},
      {"log.skip.threshold", [](const Config& c) { return N(c.LogSkipThreshold); }, "1000", "2147483648"},
  };
  return table;
}

TEST(ConfigValues, EveryKeyDefaultsWhenAbsentOrUnparsable) {
  Config absent = Build("");
  for (const auto& row : KeyTable()) {
    EXPECT_EQ(row.field(absent), row.default_text) << row.key << " absent";
    // An empty junk marks a key that takes any text. The unreadable form of enabled is checked in
    // DisabledAppliesNothing.
    if (row.junk.empty() || row.key == "enabled") continue;
    Config junk = Build(row.key + "=" + row.junk + "\n");
    EXPECT_EQ(row.field(junk), row.default_text) << row.key << " = " << row.junk;
  }
  // These fields have no row in the table. webcheck.interval feeds two of them, each with its own
  // default, and the targets form a map.
  EXPECT_EQ(absent.EncryptLevel, 0);
  EXPECT_EQ(absent.DockercheckInterval, 0);
  EXPECT_EQ(absent.WebcheckInterval, 60000);
  EXPECT_EQ(absent.WinServiceInterval, 30000);
  EXPECT_TRUE(absent.DownCheckTarget.empty());
}

TEST(ConfigValues, ValuesAreReadTrimmedAndExpanded) {
  // Blanks are left after several values on purpose: they stay in the parsed property and are
  // dropped when the field is read. So "+7000 " still gives 7000.
  Config c = Build(
      "license = abc \nostrel.server.port=+7000 \ncypher_level=-256\ncreatedtime=9223372036854775807\n"
      "debug= True \nipreg=0\nlog.cooltime=5\nhealthcheck.cooltime=60\noname=${license}-x\n"
      "disk.mount.max=2147483647\noid=-2147483648\n");
  EXPECT_EQ(c.License, "abc");
  EXPECT_EQ(c.OstrelPort, 7000);
  EXPECT_EQ(c.CypherLevel, -256);
  // This and the two 32-bit limits below are the outermost values that still fit, and they are
  // taken as they are, not replaced by defaults.
  EXPECT_EQ(c.CreatedTime, INT64_MAX);
  EXPECT_TRUE(c.Debug);
  EXPECT_FALSE(c.IPReg);
  // The file gives a plain count of seconds, while the field is a duration.
  EXPECT_EQ(c.LogCoolTime, std::chrono::seconds(5));
  EXPECT_EQ(c.HealthCheckCoolTime, 60);
  EXPECT_EQ(c.Oname, "abc -x");  // the raw value is inserted, trailing blank and all
  EXPECT_EQ(c.MaxDiskMount, INT32_MAX);
  EXPECT_EQ(c.Oid, INT32_MIN);
}

TEST(ConfigValues, Booleans) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) EXPECT_EQ(ParseBool(t), true) << t;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) EXPECT_EQ(ParseBool(f), false) << f;
  // Case matters beyond the listed spellings: "True" is accepted and "tRUE" is not. ParseBool does
  // not trim, so " true" is no boolean; blanks have to be removed before the call.
  for (const char* x : {"", "Yes", "tRUE", "2", " true"}) EXPECT_EQ(ParseBool(x), std::nullopt) << x;
  // One sign is allowed and needs digits after it, nothing may follow the digits, and leading
  // zeros do no harm.
  EXPECT_EQ(ParseInt32("+-1"), std::nullopt);
  EXPECT_EQ(ParseInt32("-"), std::nullopt);
  EXPECT_EQ(ParseInt32("1 2"), std::nullopt);
  EXPECT_EQ(ParseInt32("007"), 7);
}

// A value below 5000 is raised to 5000, not replaced by the default: 1000 gives 5000 for both
// keys, although their defaults are 10000 and 60000. Negative values are raised too, and 5001 is
// left alone.
TEST(ConfigValues, IntervalClamps) {
  struct Case {
    std::string text;
    std::int32_t downcheck, agentless;
  } cases[] = {
      {"downcheck.interval=1000\nagentless.interval=1000\n", 5000, 5000},
      {"downcheck.interval=-7\nagentless.interval=4999\n", 5000, 5000},
      {"downcheck.interval=5000\nagentless.interval=5001\n", 5000, 5001},
      {"downcheck.interval=20000\nagentless.interval=120000\n", 20000, 120000},
  };
  for (const auto& c : cases) {
    Config got = Build(c.text);
    EXPECT_EQ(got.DownCheckInterval, c.downcheck) << c.text;
    EXPECT_EQ(got.AgentlessInterval, c.agentless) << c.text;
  }
}

TEST(ConfigValues, WebcheckIntervalSetsBothIntervals) {
  Config set = Build("webcheck.interval=15000\n");
  EXPECT_EQ(set.WebcheckInterval, 15000);
  EXPECT_EQ(set.WinServiceInterval, 15000);
  // An unreadable value gives each field its own default, so the service interval cannot simply be
  // copied from the finished webcheck interval.
  Config junk = Build("webcheck.interval=fast\n");
  EXPECT_EQ(junk.WebcheckInterval, 60000);
  EXPECT_EQ(junk.WinServiceInterval, 30000);
}

TEST(ConfigValues, Lists) {
  struct Case {
    std::string key, value, expected;
    std::function<std::vector<std::string>(const Config&)> field;
  };
  // Hosts are cut at slash, comma and colon, and empty items are dropped, so ",/:" gives none. A
  // port after a colon becomes an item of its own: "a:6600" gives "a" and "6600". Blanks after a
  // comma stay in the item.
  auto hosts = [](const Config& c) { return c.OstrelHost; };
  // Tags are cut at commas and keep empty items, so "web, db,," gives four. An empty value still
  // gives no tags at all.
  auto tags = [](const Config& c) { return c.Tags; };
  // Empty items are kept here as well, but an empty value gives one empty item where tag.agent
  // gives none.
  auto cifs = [](const Config& c) { return c.CifsMount; };
  // A key that is present but empty is not the same as an absent one: it gives one empty name,
  // while leaving the key out gives httpd, apache and apache2.
  auto pss = [](const Config& c) { return c.ProcPssNames; };
  Case cases[] = {
      {"ostrel.server.host", "10.0.0.1/10.0.0.2", "[<10.0.0.1><10.0.0.2>]", hosts},
      {"ostrel.server.host", "10.0.0.1, 10.0.0.2", "[<10.0.0.1>< 10.0.0.2>]", hosts},
      {"ostrel.server.host", "a:6600,,b//c", "[<a><6600><b><c>]", hosts},
      {"ostrel.server.host", ",/:", "[]", hosts},
      {"tag.agent", "", "[]", tags},
      {"tag.agent", "web, db,,", "[<web>< db><><>]", tags},
      {"cifs.mount", "", "[<>]", cifs},
      {"cifs.mount", "\\\\srv\\a,,b", "[<\\\\srv\\a><><b>]", cifs},
      {"proc.pss.names", "", "[<>]", pss},
      {"proc.pss.names", "java", "[<java>]", pss},
  };
  for (const auto& c : cases) {
    // The value as written in the file, with its backslashes escaped.
    std::string escaped;
    // The three backslashes of the cifs.mount value become six in the text, and the parser turns
    // them back into three.
    for (char ch : c.value) escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    EXPECT_EQ(Show(c.field(Build(c.key + "=" + escaped + "\n"))), c.expected) << c.key << " = " << c.value;
  }
  // An empty text comes back as one empty item, not as an empty list. With no separators nothing
  // is cut, and otherwise empty items at the ends and in the middle are dropped.
  EXPECT_EQ(Tokenize("", ","), (Strings{""}));
  EXPECT_EQ(Tokenize(",a,,b,", ""), (Strings{",a,,b,"}));
  EXPECT_EQ(Tokenize(",a,,b,", ","), (Strings{"a", "b"}));
}

// The map key is the target's text exactly as written, blanks included, while name, host and port
// are trimmed: " a : h : 81 " is the key for a, h and 81. Empty parts between colons are skipped
// and parts after the third are ignored, so "c::h3:::9:extra" gives c, h3 and 9. A target without
// a port, or with one that is not a number, is left out without affecting its neighbours.
TEST(ConfigValues, DowncheckTargetForms) {
  struct Case {
    std::string text;
    DownCheckTargets expected;
  } cases[] = {
      {"", {}},
      {"web:10.0.0.5:80", {{"web:10.0.0.5:80", {"web", "10.0.0.5", 80}}}},
      {" a : h : 81 ,b:h2:x", {{" a : h : 81 ", {"a", "h", 81}}}},
      {"a:h,,c::h3:::9:extra", {{"c::h3:::9:extra", {"c", "h3", 9}}}},
      // Ports outside 1..65535 would be wrapped by the socket calls: such targets are left out.
      {"a:h:99999999999", {}},
      {"a:h:65536,b:h:0,c:h:-80,d:h:65535,e:h:1", {{"d:h:65535", {"d", "h", 65535}}, {"e:h:1", {"e", "h", 1}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDowncheckTarget(c.text), c.expected) << c.text;

  Config c = Build("downcheck.target=a:h:1,b:h:2\n");
  EXPECT_EQ(c.DownCheckTargetStr, "a:h:1,b:h:2");
  EXPECT_EQ(c.GetDowncheckTarget().size(), 2u);
  // The empty text differs from the one stored in c, so the old map is dropped and not carried
  // over.
  EXPECT_TRUE(Build("downcheck.target=\n", c).DownCheckTarget.empty());

  // An unchanged text keeps the current map (which may have been set directly).
  Config set = c;
  // Only the map is replaced. DownCheckTargetStr still holds the text from the file, and the next
  // build compares its own text with that.
  set.DownCheckTarget = {{"p:h:3", {"p", "h", 3}}};
  EXPECT_EQ(Build("downcheck.target=a:h:1,b:h:2\n", set).DownCheckTarget, set.DownCheckTarget);
  EXPECT_EQ(Build("downcheck.target=a:h:1\n", set).DownCheckTarget.size(), 1u);
}

// A port outside 1 to 65535 takes the key's default and is not moved to the nearest bound, unlike
// the intervals. 72136 is 65536 + 6600 and 75656 is 65536 + 10120, so cut to 16 bits they would
// look like the defaults; the fields are 32 bits wide, so an unchecked value would show here in
// full.
TEST(ConfigValues, PortsOutsideTheirRangeTakeTheDefault) {
  struct Case {
    std::string text;
    std::int32_t server, peer;
  } cases[] = {
      {"", 6600, 10120},
      {"ostrel.server.port=6601\npeer.port=10121\n", 6601, 10121},
      {"ostrel.server.port=65535\npeer.port=1\n", 65535, 1},
      {"ostrel.server.port=72136\npeer.port=75656\n", 6600, 10120},
      {"ostrel.server.port=0\npeer.port=-1\n", 6600, 10120},
  };
  for (const auto& c : cases) {
    const Config conf = Build(c.text);
    EXPECT_EQ(conf.OstrelPort, c.server) << c.text;
    EXPECT_EQ(conf.PeerPort, c.peer) << c.text;
  }
}

// A time-out of 0 or less would put every down check's deadline in the past.
TEST(ConfigValues, DowncheckTimeoutAtOrBelowZeroTakesTheDefault) {
  EXPECT_EQ(Build("").DownCheckTimeout, 10000);
  // The smallest positive value is kept, so there is no floor like the 5000 of downcheck.interval.
  EXPECT_EQ(Build("downcheck.timeout=1\n").DownCheckTimeout, 1);
  EXPECT_EQ(Build("downcheck.timeout=0\n").DownCheckTimeout, 10000);
  EXPECT_EQ(Build("downcheck.timeout=-500\n").DownCheckTimeout, 10000);
}

// A disabled text yields no record at all, so its other keys, such as license=x, cannot reach the
// caller. The value is trimmed and read like other booleans, so " 0 " disables too. "Yes" is not a
// boolean, so the default of true applies and a record is built.
TEST(ConfigValues, DisabledAppliesNothing) {
  EXPECT_FALSE(BuildConfig(Props("enabled=false\nlicense=x\n"), Config{}).has_value());
  EXPECT_FALSE(BuildConfig(Props("enabled= 0 \n"), Config{}).has_value());
  EXPECT_TRUE(BuildConfig(Props("enabled=Yes\n"), Config{}).has_value());
}

}  // namespace
}  // namespace ostrel::config
