/*
 * Feeds configuration text to CheckConfiguration and compares the findings of the report and its
 * printed form. Many tests append their lines to the three that Valid() supplies, so their line
 * numbers start at 4. A finding is either a problem, which makes Ok() false, or a warning, which
 * leaves it true. The tables match messages as substrings together with line and kind, while a few
 * tests compare the whole printed report to hold its layout.
 */
#include "agent/cli/config_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "lang/license/license.h"

namespace ostrel::cli {
namespace {

// A well-formed access key: project 1001 with a 16-byte security key.
std::string GoodKey() { return license::Make(1001, Bytes(16, 7)); }

std::string Valid() {
  return "license=" + GoodKey() + "\nostrel.server.host=collector.example/10.0.0.2\nostrel.server.port=6600\n";
}

std::string Describe(const CheckReport& r) { return FormatCheckReport(r); }

TEST(ConfigCheck, ValidConfigurationGivesOnlyTheSummary) {
  const std::string text = "# the agent\n" + Valid() +
                           "downcheck.enabled=true\ndowncheck.target=web:10.0.0.5:80,db:db.local:5432\n"
                           "tcp.check.ssh=tcp://localhost:22\n"
                           "log.file.app.errors=1,/var/log/app-%Y%m%d.log,ERROR|FATAL,60,2,debug\n"
                           "log.event.scm=3,System,1,41,Service Control Manager\n"
                           "debug.module.enabled.taskproc=false\nhome=/opt\nwebview.allow.log=${home}/log\n";
  auto report = CheckConfiguration("ostrel.conf", text);
  EXPECT_TRUE(report.Ok()) << Describe(report);
  // Three keys from Valid() and eight from the text above make 11; the comment line is not
  // counted.
  EXPECT_EQ(FormatCheckReport(report), "ostrel.conf: configuration OK (11 keys)\n");
}

TEST(ConfigCheck, EachBrokenConfigurationGivesItsMessageOnItsLine) {
  ::unsetenv("OSTREL_CHECK_TEST_UNSET");
  struct Case {
    std::string lines;  // after the valid three lines (so line 4 is the first of these)
    int line;
    std::string message;
  } cases[] = {
      {"a=1\n   \n", 5, "the file does not parse (properties: Line 5: \"\")"},
      {"b=\\u00G1\n", 4, "properties: Line 4: invalid unicode literal"},
      {"ostrel.server.hots=x\n", 4, "unknown key \"ostrel.server.hots\"; the nearest known key is \"ostrel.server.host\""},
      {"\nLicense=x\n", 5, "unknown key \"License\"; the nearest known key is \"license\""},
      {"tcp.chek.web=tcp://h:80\n", 4, "the nearest known key is \"tcp.check.web\""},
      {"log.fle.app.x=1,/a,b\n", 4, "the nearest known key is \"log.file.app.x\""},
      {"debug=yes\n", 4, "\"debug\" = \"yes\" is not a boolean (true or false); the agent uses the default false"},
      {"osapi.timeout=3s\n", 4, "\"osapi.timeout\" = \"3s\" is not a whole number (32-bit); the agent uses the default 30"},
      {"oid=4294967296\n", 4, "\"oid\" = \"4294967296\" is not a whole number (32-bit)"},
      {"createdtime=soon\n", 4, "\"createdtime\" = \"soon\" is not a whole number; the agent uses the default 0"},
      {"peer.port=70000\n", 4, "\"peer.port\" = 70000 is out of range: a TCP port is 1 to 65535"},
      {"x=1\nostrel.server.port=0\n", 5, "\"ostrel.server.port\" = 0 is out of range"},
      {"downcheck.interval=0\n", 4, "\"downcheck.interval\" = 0 is out of range: an interval is above 0"},
      {"webcheck.interval=-5\n", 4, "\"webcheck.interval\" = -5 is out of range: an interval is above 0"},
      {"housekeeping.hour=24\n", 4, "an hour of the day is 0 to 23"},
      {"cypher_level=512\n", 4, "cypher_level = 512 is none of 128, 192 or 256"},
      {"downcheck.target=web:10.0.0.5\n", 4, "downcheck.target: entry \"web:10.0.0.5\" is not name:host:port; it is skipped"},
      {"downcheck.target=a:h:80,b:h:http\n", 4, "downcheck.target: entry \"b:h:http\" has port \"http\", not 1 to 65535"},
      {"tcp.check.web=localhost:80\n", 4, "\"tcp.check.web\" = \"localhost:80\" is not tcp://host:port"},
      {"tcp.check.web=udp://h:53\n", 4, "only tcp:// ports are checked"},
      {"tcp.check.web=tcp://h:x\n", 4, "has no port of 1 to 65535"},
      {"log.file.app=1,/var/log/a,x\n", 4, "\"log.file.app\" is not log.file.<trigger>.<name>; the condition is ignored"},
      {"log.file.app.c=1,/var/log/a,(unclosed\n", 4, "RE2 refuses the pattern \"(unclosed\": missing ): (unclosed"},
      {"log.file.app.c=1,/var/log/a,x,10,2,[z-a]\n", 4, "RE2 refuses the pattern \"[z-a]\""},
      {"log.file.app.c=high,/var/log/a,x\n", 4, "severity \"high\" is not a whole number (-1 is used)"},
      {"log.file.app.c=1,/var/log/a,x,1m\n", 4, "duration \"1m\" is not a whole number of seconds"},
      {"log.file.app.c=1,/var/log/a,x,60,twice\n", 4, "repeat \"twice\" is not a whole number"},
      {"log.file.app.c=1,/var/log/a,x,60,0\n", 4, "repeat \"0\" is below 1: the condition never reports"},
      {"log.event.e=3,System,1,41\n", 4, "needs at least five fields"},
      {"log.event.e=3,System,error,41,SCM\n", 4, "event type \"error\" is not a whole number"},
      {"log.event.e=3,System,3,41,SCM\n", 4, "event type \"3\" is none of 1, 2, 4, 8, 16 or -1"},
      {"log.event.e=3,System,1,any,SCM\n", 4, "event code \"any\" is not a whole number"},
      {"a=${b\n", 4, "the value does not expand: malformed expression in \"a = ${b\""},
      {"a=${b}\nb=${a}\n", 4, "circular reference"},
      {"debug.module.enabled.taskproc=off\n", 4, "is not a boolean (true or false); the key is ignored"},
  };
  for (const auto& c : cases) {
    auto report = CheckConfiguration("ostrel.conf", Valid() + c.lines);
    EXPECT_FALSE(report.Ok()) << c.lines;
    const std::string want = "ostrel.conf line " + std::to_string(c.line) + ": ";
    const std::string text = Describe(report);
    bool found = false;
    // One finding has to match in kind, line and message at once. Further findings for the same
    // row do not fail it, but a match that is only a warning does not count.
    for (const auto& f : report.findings)
      found = found || (!f.warning && f.line == c.line && f.message.find(c.message) != std::string::npos);
    EXPECT_TRUE(found) << c.lines << "-> " << text;
    EXPECT_NE(text.find(want), std::string::npos) << text;
  }
}

TEST(ConfigCheck, AccessKeyAndServerProblemsNameTheFix) {
  struct Case {
    std::string text;
    int line;
    std::string message;
  } cases[] = {
      {"ostrel.server.host=h\n", 0, "no access key: set license="},
      {"license=\nostrel.server.host=h\n", 1, "no access key"},
      {"license=not-a-key\nostrel.server.host=h\n", 1, "the access key (license) is malformed: it holds no project code"},
      {"license=" + license::Make(1001, Bytes(5, 1)) + "\nostrel.server.host=h\n", 1,
       "its security key is 5 bytes, not 16, 24 or 32"},
      {"license=" + GoodKey() + "\n", 0, "no collection server: set ostrel.server.host"},
  };
  for (const auto& c : cases) {
    // Ok() is not asked here; the search below accepts only problems, not warnings.
    auto report = CheckConfiguration("ostrel.conf", c.text);
    bool found = false;
    for (const auto& f : report.findings)
      found = found || (!f.warning && f.line == c.line && f.message.find(c.message) != std::string::npos);
    EXPECT_TRUE(found) << c.text << "-> " << Describe(report);
    // The access key is never printed.
    EXPECT_EQ(Describe(report).find(GoodKey()), std::string::npos);
  }
}

TEST(ConfigCheck, WarningsLeaveTheCheckPassing) {
  ::unsetenv("OSTREL_CHECK_TEST_UNSET");
  // The row with ${OSTREL_CHECK_TEST_UNSET} holds only while that variable is absent from the
  // environment, which is why it is removed first. In the row with debug given twice, the lines
  // are 4, 5 and 6: the warning sits on 6, the line whose value holds, and names 4 as the first.
  struct Case {
    std::string lines;
    int line;
    std::string message;
  } cases[] = {
      {"processfallback=true\n", 4, "\"processfallback\" is kept for old files: the agent does not use it"},
      {"downcheck.interval=1000\n", 4, "\"downcheck.interval\" = 1000 is below 5000: the agent uses 5000"},
      {"enabled=false\n", 4, "enabled is false: the agent stops at start with exit status 1"},
      {"oname=${OSTREL_CHECK_TEST_UNSET}\n", 4, "\"${OSTREL_CHECK_TEST_UNSET}\" is neither a key nor a set environment variable"},
      {"debug=true\noname=a\ndebug=false\n", 6, "\"debug\" is given again (first on line 4); the value on line 6 holds"},
      {"log.event.e=1,Application,-1,-1,MyApp,fail(\n", 4, "it is matched as plain text"},
  };
  for (const auto& c : cases) {
    auto report = CheckConfiguration("ostrel.conf", Valid() + c.lines);
    // Ok() has to stay true, so a row that also caused a problem would fail here even if its
    // warning were found.
    EXPECT_TRUE(report.Ok()) << c.lines << "-> " << Describe(report);
    bool found = false;
    // The reverse of the test for broken configurations: the match must be flagged as a warning.
    for (const auto& f : report.findings)
      found = found || (f.warning && f.line == c.line && f.message.find(c.message) != std::string::npos);
    EXPECT_TRUE(found) << c.lines << "-> " << Describe(report);
  }
  auto report = CheckConfiguration("ostrel.conf", Valid() + "processfallback=true\n");
  // A warning is printed with the word "warning:" after the position, and the summary still says
  // OK. The 4 keys are the three of Valid() and processfallback.
  EXPECT_EQ(Describe(report),
            "ostrel.conf line 4: warning: \"processfallback\" is kept for old files: the agent does not use it\n"
            "ostrel.conf: configuration OK (4 keys, 1 warning)\n");
}

TEST(ConfigCheck, MissingFileRunsWithDefaultsButHasNoAccessKey) {
  // std::nullopt stands for a file that does not exist, as opposed to text that was read.
  auto report = CheckConfiguration("/nowhere/ostrel.conf", std::nullopt);
  EXPECT_FALSE(report.Ok());
  // Findings without a line print only the path before the message. The missing file is itself
  // just a warning; the check fails because no access key and no server are set, which gives the 2
  // problems in the last line.
  EXPECT_EQ(Describe(report),
            "/nowhere/ostrel.conf: warning: the file does not exist: the agent runs with every default\n"
            "/nowhere/ostrel.conf: no access key: set license= to the key the collection server gave out\n"
            "/nowhere/ostrel.conf: no collection server: set ostrel.server.host\n"
            "/nowhere/ostrel.conf: 2 problems, 1 warning\n");
}

TEST(ConfigCheck, EditDistanceAndNearestKey) {
  EXPECT_EQ(EditDistance("", "abc"), 3u);
  // Three edits: k becomes s, e becomes i, and g is added at the end.
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(EditDistance("same", "same"), 0u);
  // One inserted underscore leads to the known key.
  EXPECT_EQ(NearestKnownKey("cypherlevel"), "cypher_level");
  // The key is one letter short in its middle part, and the suggestion keeps the rest.
  EXPECT_EQ(NearestKnownKey("debug.module.enable.taskproc"), "debug.module.enabled.taskproc");
  // The misspelt key stops before the part the user would choose, so the suggestion shows the
  // placeholder <name>. Where that part is present it is kept, as with "tcp.chek.web", which gives
  // "tcp.check.web".
  EXPECT_EQ(NearestKnownKey("webview.alow"), "webview.allow.<name>");
}

}  // namespace
}  // namespace ostrel::cli
