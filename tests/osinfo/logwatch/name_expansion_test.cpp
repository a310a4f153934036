/*
 * Pins down how time directives in a file name are filled in and how wildcard patterns select
 * names and files. Directives are expanded for a fixed instant through an injected UTC conversion,
 * so the results do not depend on the host's clock or zone. Patterns are tried first on single
 * names, then on a real tree in a temporary directory, where the elements of a path carry patterns
 * of their own.
 */
#include "osinfo/logwatch/name_expansion.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/local_time.h"
#include "util/temp_dir.h"

namespace ostrel::osinfo {
namespace {

using ostrel::testing::TempDir;
using ostrel::testing::WriteFile;

// 2026-03-07 (a Saturday) 14:05:09.042 UTC
constexpr std::int64_t kAfternoon = 1'772'892'309'042;

TEST(DirectiveExpansion, EveryDirectiveWithTheInjectedTime) {
  const LocalTimeFunction utc = platform::UtcTime;
  // An unknown directive and a lone trailing percent sign stay as written. The text is read once
  // from left to right, so "%%Y" gives "%Y" and not "%2026". %L brings its own dot.
  const std::pair<const char*, const char*> cases[] = {
      {"%Y", "2026"}, {"%y", "26"},
      {"%m", "03"},   {"%d", "07"},
      {"%H", "14"},   {"%I", "02"},
      {"%M", "05"},   {"%S", "09"},
      {"%p", "PM"},   {"%B", "March"},
      {"%b", "Mar"},  {"%A", "Saturday"},
      {"%a", "Sat"},  {"%z", "+0000"},
      {"%L", ".042"}, {"%%", "%"},
      {"%q", "%q"},   {"50%", "50%"},
      {"%%Y", "%Y"},  {"/var/log/app-%Y%m%d.log", "/var/log/app-20260307.log"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ExpandDirectives(name, kAfternoon, utc), want) << name;
  EXPECT_FALSE(ExpandDirectives("%Z", kAfternoon, utc).empty());
  // Midnight and noon on the 12-hour clock.
  EXPECT_EQ(ExpandDirectives("%I%p", 1'772'841'600'000, utc), "12AM");
  // Twelve hours (43'200'000 ms) after the midnight above: hours 0 and 12 both read 12, so %p
  // alone tells them apart.
  EXPECT_EQ(ExpandDirectives("%I%p", 1'772'884'800'000, utc), "12PM");
}

TEST(WildcardElement, StarsQuestionMarksAndClasses) {
  // A pattern must cover the whole name, so "*.log" refuses "app.log.1". An unclosed bracket
  // stands for itself, and a closing bracket placed first in a class is a member of it.
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"*.log", "app.log", true},
      {"*.log", "app.log.1", false},
      {"app-?.log", "app-1.log", true},
      {"app-?.log", "app-12.log", false},
      {"[a-c]pp", "bpp", true},
      {"[a-c]pp", "dpp", false},
      {"[^0-9]x", "ax", true},
      {"[^0-9]x", "5x", false},
      {"[xyz]", "y", true},
      {"a[", "a[", true},
      {"*a*b*c", "xxaxxbxxc", true},
      {"*a*b*c", "xxaxxbxx", false},
      {"*", "", true},
      {"", "a", false},
      {"[]]", "]", true},
  };
  for (const auto& [pattern, name, want] : cases)
    EXPECT_EQ(WildcardMatch(pattern, name), want) << pattern << " " << name;
}

TEST(WildcardExpansion, GlobsEveryPathElementOnATree) {
  TempDir dir;
  for (const char* f : {"a1/app.log", "a2/app.log", "a2/other.txt", "b1/app.log", "a3/sub/app.log"}) {
    std::filesystem::create_directories(dir.path() / std::filesystem::path(f).parent_path());
    WriteFile(dir.File(f), "x\n");
  }
  std::filesystem::create_directories(dir.path() / "a4" / "app.log");  // a directory, not a file
  const std::string root = dir.path().string();
  // a3 and a4 match "a?" too, but a3 has app.log only one level deeper and a4 has a directory of
  // that name.
  EXPECT_EQ(ExpandWildcards(root + "/a?/app.log"),
            (std::vector<std::string>{root + "/a1/app.log", root + "/a2/app.log"}));
  EXPECT_EQ(ExpandWildcards(root + "/[^a]*/*.log"), (std::vector<std::string>{root + "/b1/app.log"}));
  // A star stays within one path element, so the files directly under a1 and a2 are one level too
  // shallow.
  EXPECT_EQ(ExpandWildcards(root + "/a*/*/app.log"), (std::vector<std::string>{root + "/a3/sub/app.log"}));
  EXPECT_TRUE(ExpandWildcards(root + "/z*/app.log").empty());
  // A path without wildcards comes back as given, though no such file was created.
  EXPECT_EQ(ExpandWildcards(root + "/plain.log"), (std::vector<std::string>{root + "/plain.log"}));
}

}  // namespace
}  // namespace ostrel::osinfo
