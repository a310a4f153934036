#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

const std::string kSys = "C:\\Windows\\System32";

TEST(WindowsCommandLine, ProgramArgumentsComeBackUnchangedFromTheRuntimeSplitting) {
  struct Case {
    const char* arg;
    const char* quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir with space\\",
       "\"C:\\dir with space\\\\\""},      // a trailing backslash is doubled before the quote
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},  // backslashes before a quote are doubled
      {"a\\b", "a\\b"},                    // elsewhere they stay as they are
      {"x&y|z", "x&y|z"},                  // no shell reads a program's line
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteProgramArgument(c.arg), c.quoted) << c.arg;

  auto line = BuildWindowsCommandLine("C:\\tools\\probe.exe", {"-n", "a b"}, false, kSys);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->application, "C:\\tools\\probe.exe");
  EXPECT_EQ(line->line, "C:\\tools\\probe.exe -n \"a b\"");
  auto searched = BuildWindowsCommandLine("netstat", {"-an"}, true, kSys);
  ASSERT_TRUE(searched);
  EXPECT_EQ(searched->application, "");
  EXPECT_EQ(searched->line, "netstat -an");
}

TEST(WindowsCommandLine, BatchScriptsRunThroughCmdWithQuotedWords) {
  auto line =
      BuildWindowsCommandLine("C:\\Ostrel\\scripts\\disk check.CMD", {"C:", "two words", ""}, false, kSys);
  ASSERT_TRUE(line) << line.Err().Message();
  EXPECT_EQ(line->application, "C:\\Windows\\System32\\cmd.exe");
  EXPECT_EQ(line->line, "cmd.exe /d /s /c \"\"C:\\Ostrel\\scripts\\disk check.CMD\" C: \"two words\" \"\"\"");
  EXPECT_TRUE(IsBatchScript("run.bat"));
  EXPECT_TRUE(IsBatchScript("RUN.Bat"));
  EXPECT_FALSE(IsBatchScript("run.bat.exe"));
  EXPECT_FALSE(IsBatchScript("bat"));
}

TEST(WindowsCommandLine, BatchArgumentsCmdWouldInterpretAreRefused) {
  const char* hostile[] = {"a&calc", "a|more", "<in", ">out",       "^",
                           "%PATH%", "!x!",    "\"q", "line\nnext", "line\rnext"};
  for (const char* arg : hostile) {
    auto line = BuildWindowsCommandLine("C:\\s\\check.bat", {"ok", arg}, false, kSys);
    ASSERT_FALSE(line) << arg;
    const std::string& text = line.Err().Message();
    EXPECT_NE(text.find("argument 2"), std::string::npos) << text;
    EXPECT_NE(text.find("C:\\s\\check.bat"), std::string::npos) << text;
    EXPECT_NE(text.find("cmd.exe would interpret"), std::string::npos) << text;
  }
  auto path = BuildWindowsCommandLine("C:\\s\\a&b.bat", {}, false, kSys);
  ASSERT_FALSE(path);
  EXPECT_NE(path.Err().Message().find("script path"), std::string::npos);
  // The same arguments are fine for a program, which no shell reads.
  EXPECT_TRUE(BuildWindowsCommandLine("C:\\s\\check.exe", {"a&calc", "%PATH%"}, false, kSys));
}

// Windows opens "run.bat." as run.bat and runs it through cmd.exe: a name that hides its
// extension behind trailing dots or spaces must never reach the program path, where no
// argument is guarded.
TEST(WindowsCommandLine, ScriptNamesEndingInADotOrSpaceAreRefused) {
  const char* hidden[] = {"C:\\s\\run.bat.", "C:\\s\\run.cmd ", "C:\\s\\run.BAT. .", "C:\\s\\run.cmd...",
                          "C:\\s\\run.exe.", "run.bat ",          "C:\\s\\run."};
  for (const char* name : hidden) {
    auto line = BuildWindowsCommandLine(name, {"a&calc"}, false, kSys);
    ASSERT_FALSE(line) << name;
    EXPECT_NE(line.Err().Message().find("ends in a dot or a space"), std::string::npos) << name;
    EXPECT_FALSE(BuildWindowsCommandLine(name, {"plain"}, false, kSys)) << name;
  }
  // Judged as Windows resolves the name, these are batch scripts.
  for (const char* name : {"run.bat.", "run.cmd ", "RUN.Cmd . ."}) EXPECT_TRUE(IsBatchScript(name)) << name;
}

TEST(WindowsCommandLine, ResolvedPathDecidesWhetherCmdReadsTheLine) {
  // The name as sent looks like a program, the file Windows resolved is a batch script:
  // the metacharacter guard applies.
  auto hostile = BuildWindowsCommandLine("C:\\s\\RUN~1", {"a&calc"}, false, kSys, "C:\\s\\run.bat");
  ASSERT_FALSE(hostile);
  EXPECT_NE(hostile.Err().Message().find("cmd.exe would interpret"), std::string::npos);
  auto plain = BuildWindowsCommandLine("C:\\s\\RUN~1", {"C:"}, false, kSys, "C:\\s\\run.bat");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->application, "C:\\Windows\\System32\\cmd.exe");
  // A resolved program stays a program.
  auto program = BuildWindowsCommandLine("probe.exe", {"a&b"}, false, kSys, "C:\\s\\probe.exe");
  ASSERT_TRUE(program);
  EXPECT_EQ(program->application, "probe.exe");
}

}  // namespace
}  // namespace ostrel::platform
