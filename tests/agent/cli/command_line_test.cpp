/*
 * Checks command-line parsing on argument vectors inside the test process, then runs the built
 * agent through a shell and checks its output and exit status. The parser tests look at the
 * returned result alone: a parsed line on success, otherwise a message with an exit code. The
 * executable tests go through RunAgent, which merges both output streams into one text.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>

#include "agent/cli/command_line.h"

namespace ostrel::cli {
namespace {

TEST(CommandLine, OptionsAndCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string ip, license;
    std::optional<std::string> command;
  };
  // The command word comes back in lower case and ends option parsing: in the last row
  // -license=ignored follows version, so license stays empty. After -- even -x is taken as the
  // command.
  const Case cases[] = {
      {{"agent", "-ostrelip=1.2.3.4/5.6.7.8", "-license", "KEY", "TEST"}, "1.2.3.4/5.6.7.8", "KEY", "test"},
      {{"agent", "--license=K", "ForeGround"}, "", "K", "foreground"},
      {{"agent"}, "", "", std::nullopt},
      {{"agent", "-ostrelip", "h", "--", "-x"}, "h", "", "-x"},
      {{"agent", "version", "-license=ignored"}, "", "", "version"},
  };
  for (const auto& c : cases) {
    auto out = ParseCommandLine(c.args);
    // An assertion rather than an expectation, because the lines below dereference the optional.
    ASSERT_TRUE(out.line.has_value()) << out.message;
    EXPECT_EQ(out.line->ostrelip, c.ip);
    EXPECT_EQ(out.line->license, c.license);
    EXPECT_EQ(out.line->command, c.command);
  }
}

TEST(CommandLine, UnknownOrIncompleteOptionStopsWithStatus2) {
  for (auto args : {std::vector<std::string>{"agent", "-port=1", "test"}, {"agent", "-license"}}) {
    auto out = ParseCommandLine(args);
    EXPECT_FALSE(out.line.has_value());
    EXPECT_EQ(out.exit_code, 2);
    // Finding the option's help line shows that the usage text comes along with the error.
    EXPECT_NE(out.message.find("-ostrelip string"), std::string::npos);
  }
}

TEST(CommandLine, ArgumentsAfterTheCommandWordAndConsoleCommands) {
  auto out = ParseCommandLine({"agent", "-license=K", "SAMPLE", "-json", "x"});
  ASSERT_TRUE(out.line.has_value());
  EXPECT_EQ(out.line->command, "sample");
  EXPECT_EQ(out.line->arguments, (std::vector<std::string>{"-json", "x"}));
  EXPECT_TRUE(IsConsoleCommand({"agent", "check"}));
  EXPECT_TRUE(IsConsoleCommand({"agent", "Sample", "-json"}));
  EXPECT_FALSE(IsConsoleCommand({"agent", "foreground"}));
  // The unknown option ahead of the word makes the answer false, although check alone gives true.
  EXPECT_FALSE(IsConsoleCommand({"agent", "-nosuch", "check"}));
}

TEST(CommandLine, HelpDescribesEveryCommand) {
  auto out = ParseCommandLine({"agent", "--help"});
  EXPECT_EQ(out.exit_code, 0);
  for (const char* word : {"-license string", "install", "remove", "start", "stop", "test", "foreground", "version",
                           "debug", "check", "sample [-json]"})
    EXPECT_NE(out.message.find(word), std::string::npos) << word;
}

std::pair<int, std::string> RunAgent(const std::string& args) {
  // The arguments reach the shell unquoted, so a caller has to quote special characters itself.
  std::string cmd = std::string(OSTREL_AGENT_EXE) + " " + args + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  std::array<char, 512> buf{};
  while (std::size_t n = fread(buf.data(), 1, buf.size(), pipe.get())) out.append(buf.data(), n);
  // release() takes the pipe from the deleter, which would otherwise close it a second time;
  // closing by hand is the way to get the status.
  int status = pclose(pipe.release());
  return {WEXITSTATUS(status), out};
}

TEST(AgentExecutable, VersionPrintsVersionLineAndUsageWithStatus2) {
  auto [code, out] = RunAgent("VERSION");
  EXPECT_EQ(code, 2);
  EXPECT_EQ(out, UsageText("Version 1.3.7 build# 8f87563be45926698b844d369dbb6e4b4c8963b4", OSTREL_AGENT_EXE));
}

TEST(AgentExecutable, NoCommandAndUnknownCommand) {
  auto [code, out] = RunAgent("");
  EXPECT_EQ(code, 2);
  // rfind from position 0 can match only at the very start, so this is a prefix test.
  EXPECT_EQ(out.rfind("no command specified\n\nusage: ", 0), 0u) << out;
  auto [code2, out2] = RunAgent("-nosuch=1 version");
  EXPECT_EQ(code2, 2);
  EXPECT_NE(out2.find("flag provided but not defined: -nosuch"), std::string::npos);
}

}  // namespace
}  // namespace ostrel::cli
