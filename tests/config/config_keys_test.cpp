// The key table against the loader, and the files generated from it against the table.
#include "config/config_keys.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "config/config_values.h"

namespace ostrel::config {
namespace {

std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Config Build(const std::string& text) {
  auto p = properties::Load(text, properties::Encoding::kUtf8);
  EXPECT_TRUE(p.Ok()) << text;
  auto c = BuildConfig(p.Ok() ? *p : properties::Properties{}, Config{});
  EXPECT_TRUE(c.has_value()) << text;
  return c.value_or(Config{});
}

// A documented default that differs from the loader's shows as a different record.
TEST(ConfigKeys, EveryKeyAtItsDocumentedDefaultGivesTheDefaultRecord) {
  const Config defaults = Build("");
  for (const auto& k : ConfigKeys()) {
    if (k.key.ends_with('.')) continue;
    std::string line = std::string(k.key) + "=" + std::string(k.default_value) + "\n";
    Config set = Build(line);
    // webcheck.interval also sets the service check's pause, whose own default is 30000.
    if (k.key == "webcheck.interval") set.WinServiceInterval = defaults.WinServiceInterval;
    EXPECT_TRUE(set == defaults) << line;
    // And a different value is seen: the key is one the loader reads (false `enabled` stops
    // the agent instead).
    if (k.key == "enabled") continue;
    std::string other = k.kind == "boolean" ? (k.default_value == "true" ? "false" : "true")
                        : k.kind.find("integer") != std::string_view::npos ? "7777"
                                                                           : "x,y";
    EXPECT_FALSE(Build(std::string(k.key) + "=" + other + "\n") == defaults) << k.key;
  }
}

TEST(ConfigKeys, EveryKeyTheLoaderReadsIsInTheTable) {
  std::set<std::string> table;
  for (const auto& k : ConfigKeys()) table.insert(std::string(k.key));
  std::string source = ReadSource("src/config/config_values.cpp");
  std::regex read(R"re(get(?:Value|ValueDefault|Boolean|Int|Long)\(p, "([^"]+)")re");
  int found = 0;
  for (std::sregex_iterator it(source.begin(), source.end(), read), end; it != end; ++it, ++found)
    EXPECT_TRUE(table.count((*it)[1].str()))
        << (*it)[1].str() << " is missing from src/config/config_keys.cpp";
  EXPECT_GT(found, 50) << "the loader's key reads were not found in config_values.cpp";
}

TEST(ConfigKeys, GeneratedFilesAreCurrent) {
  struct Case {
    const char* file;
    std::string text;
    const char* command;
  };
  const Case cases[] = {
      {"docs/configuration.md", ConfigurationReference(), "reference"},
      {"packaging/ostrel.conf", SampleConfiguration(), "sample-conf"},
  };
  for (const auto& c : cases)
    EXPECT_TRUE(ReadSource(c.file) == c.text)
        << c.file << " is stale: run build/ostrel-packaging-files " << c.command << " > " << c.file;
}

// Every key of the sample is commented out: the file as shipped gives every default.
TEST(ConfigKeys, SampleConfigurationSetsNothing) {
  auto p = properties::Load(SampleConfiguration(), properties::Encoding::kUtf8);
  ASSERT_TRUE(p.Ok()) << p.Err().Message();
  EXPECT_TRUE(Build(SampleConfiguration()) == Build(""));
  std::istringstream lines(SampleConfiguration());
  for (std::string line; std::getline(lines, line);) EXPECT_TRUE(line.empty() || line[0] == '#') << line;
}

}  // namespace
}  // namespace ostrel::config
