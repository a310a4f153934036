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

}  // namespace
}  // namespace ostrel::platform
