// --help and the manual page against each other, and against what the code reads.
#include "agent/cli/manual_page.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "agent/cli/command_line.h"
#include "config/config_keys.h"

namespace ostrel::cli {
namespace {

// The manual page as plain text: roff's escapes for "-" and "\" undone, fonts dropped.
std::string Plain(std::string roff) {
  // The pairs are applied one after another over the whole text, so a later pair sees the result
  // of the earlier ones.
  for (auto [from, to] : {std::pair<std::string, std::string>{"\\-", "-"}, {"\\e", "\\"}, {"\\fB", ""},
                          {"\\fI", ""}, {"\\fR", ""}, {"\\&", ""}}) {
    // The search goes on from the replaced spot itself, not behind it. It still ends, because each
    // replacement is shorter than the text it stands for.
    for (std::size_t at = 0; (at = roff.find(from, at)) != std::string::npos;) roff.replace(at, from.size(), to);
  }
  return roff;
}

// The names listed under a heading of the help text ("Commands:", "Environment:"): the
// first word of every line indented by two spaces, up to the next heading.
std::set<std::string> HelpNames(const std::string& help, const std::string& heading) {
  std::set<std::string> names;
  // The newlines on both sides make the heading match only as a whole line, not inside a sentence.
  const std::size_t at = help.find("\n" + heading + "\n");
  if (at == std::string::npos) return names;
  // Skips the heading and its two newlines: "Commands:" has 9 characters, so the lines begin 11
  // after the match.
  std::istringstream lines(help.substr(at + heading.size() + 2));
  // Any line without a leading space ends the list, an empty line included.
  for (std::string line; std::getline(lines, line) && line.starts_with(" ");) {
    // A third character that is a space marks a continuation line, which is passed over. For "
    // install  text" the next space is at 9, so 7 characters are taken. Without a further space
    // the count becomes huge and substr stops at the end of the line.
    if (line.size() > 2 && line[2] != ' ') names.insert(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

TEST(HelpText, ListsEveryEnvironmentVariableTheAgentReads) {
  const std::string help = HelpText("ostrel-agent");
  // Finds only names written as a literal directly after the parenthesis. A read through a new
  // helper function needs its name added to this pattern.
  const std::regex read(R"re((?:getenv|EnvOr|env)\("([A-Z][A-Z0-9_]*)")re");
  int found = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(OSTREL_SOURCE_DIR) + "/src")) {
    if (entry.path().extension() != ".cpp") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    for (std::sregex_iterator it(source.begin(), source.end(), read), end; it != end; ++it, ++found) {
      const std::string name = (*it)[1].str();
      EXPECT_TRUE(HelpNames(help, "Environment:").count(name))
          << name << " (read in " << entry.path().filename().string() << ") is missing from --help";
    }
  }
  // Without this minimum a wrong source directory or a pattern that no longer matches would pass,
  // as the loop would have nothing to check.
  EXPECT_GT(found, 8) << "the environment reads were not found under src/";
}

TEST(ManualPage, HasEveryCommandEnvironmentVariableAndExitStatusOfTheHelp) {
  const std::string help = HelpText("ostrel-agent");
  const std::string manual = Plain(ManualPage());
  struct Case {
    const char* heading;
    // The least number of names expected, so that a renamed heading, which gives an empty set,
    // fails instead of passing unchecked.
    std::size_t at_least;
  };
  for (const Case& c : {Case{"Commands:", 10}, Case{"Environment:", 10}, Case{"Exit status:", 4}}) {
    const auto names = HelpNames(help, c.heading);
    EXPECT_GE(names.size(), c.at_least) << c.heading << "\n" << help;
    // The leading newline asks for the name at the start of a line in the manual; a mention within
    // running text is not enough.
    for (const auto& name : names)
      EXPECT_NE(manual.find("\n" + name), std::string::npos) << c.heading << " " << name << " is not in the manual";
  }
  for (const char* option : {"\n-license string", "\n-ostrelip string", "\n-h, --help"})
    EXPECT_NE(manual.find(option), std::string::npos) << option;
  for (const auto& k : config::ConfigKeys())
    EXPECT_NE(manual.find("\n" + std::string(k.key)), std::string::npos) << k.key << " is not in the manual";
}

// groff reads it without a warning (lintian runs the same check on the package).
TEST(ManualPage, FormatsWithoutWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
  // The process id keeps test runs going on at the same time out of each other's directory.
  const std::string dir = std::filesystem::temp_directory_path() / ("ostrel-manual-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The unnamed stream is destroyed at the end of this statement, so the file is complete before
    // groff opens it.
    std::ofstream(dir + "/ostrel-agent.8") << ManualPage();
  }
  // -z drops the formatted page and -ww turns on the warnings, so the output file holds nothing
  // but messages.
  const std::string command = "groff -man -Tutf8 -ww -z " + dir + "/ostrel-agent.8 > " + dir + "/warnings 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir + "/warnings");
  std::stringstream warnings;
  warnings << in.rdbuf();
  // groff can exit with 0 and still have warned, so the exit status alone does not settle it.
  EXPECT_EQ(warnings.str(), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::cli
