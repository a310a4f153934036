/*
 * Checks how the comma-separated values of log-file and event-log conditions, and the dotted keys
 * of log-file conditions, are taken apart. The two value tests are tables: each row pairs an input
 * with the fields expected, and a loop parses the input and compares field by field. The key test
 * calls its parser directly. The tests share no state, so they can run in any order.
 */
#include "osinfo/logwatch/conditions.h"

#include <gtest/gtest.h>

#include "util/hash/hash.h"

namespace ostrel::osinfo {
namespace {

// After value, the members stand in the order of the comma fields, so a row reads like its input.
struct LogCase {
  const char* value;
  int severity;
  const char* file;
  const char* pattern;
  std::int64_t duration;
  // An absent field gives 1, but one that is present and empty or not a number gives 0: "2,/a,p,"
  // yields 1 and "2,/a,,,," yields 0.
  std::int64_t repeat;
  const char* exclude;
};

TEST(LogFileConditionParse, FieldsFromTheLeftWithTheirDefaults) {
  const LogCase cases[] = {
      {"3,C:\\logs\\app-%Y%m%d.log,ERROR,60,3,debug", 3, "C:\\logs\\app-%Y%m%d.log", "ERROR", 60, 3, "debug"},
      {"1,/var/log/a.log,ERROR", 1, "/var/log/a.log", "ERROR", 0, 1, ""},
      {"1,/var/log/a.log,ERROR,10", 1, "/var/log/a.log", "ERROR", 10, 1, ""},
      {"x,/a,p,ten,many,e", -1, "/a", "p", 0, 0, "e"},  // not numbers: -1, 0, 0
      {"2,/a,,,,", 2, "/a", "", 0, 0, ""},              // empty fields before a comma are read
      {"2,/a,p,", 2, "/a", "p", 0, 1, ""},              // nothing after the last comma: absent
      {"2,/a,p,5,2,e,extra,more", 2, "/a", "p", 5, 2, "e"},
      {"", -1, "", "", 0, 1, ""},
      {"7", 7, "", "", 0, 1, ""},
      {"+4,/a", 4, "/a", "", 0, 1, ""},
  };
  for (const auto& c : cases) {
    ParsedLogConfig p = parseLogConfig(c.value);
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the streamed value
    // tells which row failed.
    EXPECT_EQ(p.Condition.Severity, c.severity) << c.value;
    EXPECT_EQ(p.FileName, c.file) << c.value;
    EXPECT_EQ(p.Condition.RegexPattern, c.pattern) << c.value;
    EXPECT_EQ(p.Condition.Duration, c.duration) << c.value;
    EXPECT_EQ(p.Condition.Repeat, c.repeat) << c.value;
    EXPECT_EQ(p.Condition.RegexExcludePattern, c.exclude) << c.value;
  }
}

TEST(LogFileConditionParse, KeyGivesTriggerAndConditionName) {
  auto k = ParseLogFileKey("log.file.trig1.errors");
  // Must stop the test here, since the lines below dereference the result.
  ASSERT_TRUE(k);
  EXPECT_EQ(k->TriggerId, "trig1");
  EXPECT_EQ(k->ConditionName, "errors");
  // Without the empty parts this is log, file, t, c, rest: the third and fourth are taken and the
  // fifth is ignored.
  auto dotted = ParseLogFileKey("log.file..t..c.rest");  // empty parts dropped
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->TriggerId, "t");
  EXPECT_EQ(dotted->ConditionName, "c");
  // "log.file.t." fails like "log.file.t", because the part after its last dot is empty and leaves
  // no condition name.
  for (const char* bad : {"log.file.t", "log.file.t.", "log.file", ""})
    EXPECT_FALSE(ParseLogFileKey(bad)) << bad;
}

struct EventCase {
  const char* value;
  // False does not mean the other fields are blank: with four fields, severity, log, type and code
  // are still filled in.
  bool valid;
  int severity;
  const char* log;
  // Text that is not a number gives -1, the same as a written -1.
  int type;
  int code;
  const char* source;
  const char* keyword;
};

// A last field counts only from two characters on, so "AB" is read and "X" is not. A comma after
// the field lifts that limit: in "x,y,,kw" the empty source is read and the value is valid.
TEST(EventLogConditionParse, ValidOnceTheFifthFieldIsRead) {
  const EventCase cases[] = {
      {"3,System,1,41,Service Control Manager", true, 3, "System", 1, 41, "Service Control Manager", ""},
      {"1,Application,-1,-1,MyApp,time(out)?", true, 1, "Application", -1, -1, "MyApp", "time(out)?"},
      {"1,Application,-1,-1,MyApp,fail(", true, 1, "Application", -1, -1, "MyApp", "fail("},
      {"1,Application,x,y,,kw", true, 1, "Application", -1, -1, "", "kw"},  // empty source = any
      {"3,System,1,41", false, 3, "System", 1, 41, "", ""},                 // four fields
      {"3,System,1,41,X", false, 3, "System", 1, 41, "", ""},               // one character left: not read
      {"3,System,1,41,", false, 3, "System", 1, 41, "", ""},                // empty last field: not read
      {"3,System,1,41,AB,k", true, 3, "System", 1, 41, "AB", ""},           // "k" is too short
      {"3,System,1,41,AB,kw,extra", true, 3, "System", 1, 41, "AB", "kw"},
      {"", false, -1, "", -1, -1, "", ""},
      {"s,Application,2,7,Src", true, -1, "Application", 2, 7, "Src", ""},
  };
  for (const auto& c : cases) {
    ParsedEventLogConfig p = parseEventLogConfig(c.value);
    EXPECT_EQ(p.Valid, c.valid) << c.value;
    // The hash covers the whole text as given, including ignored extra fields, and is set for
    // invalid and empty values too.
    EXPECT_EQ(p.Hash, HashStr(c.value)) << c.value;
    EXPECT_EQ(p.Status.Severity, c.severity) << c.value;
    EXPECT_EQ(p.Status.LogFile, c.log) << c.value;
    EXPECT_EQ(p.Status.Type, c.type) << c.value;
    EXPECT_EQ(p.Status.EventCode, c.code) << c.value;
    EXPECT_EQ(p.Status.SourceName, c.source) << c.value;
    EXPECT_EQ(p.Status.Keyword, c.keyword) << c.value;
  }
}

}  // namespace
}  // namespace ostrel::osinfo
