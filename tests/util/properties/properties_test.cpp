/*
 * Covers loading properties text, looking keys up and expanding ${...} references. A reference is
 * replaced by the value of a key or of an environment variable, at load time as a check and again
 * in Get. Load, LoadFile and Expand return their errors, while Get and MustLoadFile pass them to a
 * handler set for the whole process, so tests that install one remove it again. The tests on files
 * write into a temporary directory of their own.
 */
#include "util/properties/properties.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace ostrel::properties {
namespace {

// A failed load marks the test as failed but does not stop it; the empty Properties lets the
// remaining checks run.
Properties MustLoad(const std::string& text) {
  auto p = Load(text, Encoding::kUtf8);
  EXPECT_TRUE(p.Ok()) << p.Err().Message();
  return p.Ok() ? *p : Properties{};
}

// Gives "(loaded)" on success, so that a text which should have been refused shows up as a plain
// mismatch.
std::string LoadError(const std::string& text) {
  auto p = Load(text, Encoding::kUtf8);
  return p.Ok() ? std::string("(loaded)") : p.Err().Message();
}

TEST(Properties, RepeatedKeyKeepsFirstPlaceAndLastValue) {
  Properties p = MustLoad("# about a\na=1\nb=2\n# again\na=3\n");
  EXPECT_EQ(p.Get("a"), "3");
  EXPECT_EQ(p.Keys(), (std::vector<std::string>{"a", "b"}));
  // The comment of the later entry replaces "about a", just as its value replaces 1, while the key
  // keeps its place before b.
  EXPECT_EQ(p.c["a"], (std::vector<std::string>{"again"}));
  EXPECT_TRUE(p.c["b"].empty());
  EXPECT_EQ(p.Get("missing"), std::nullopt);
}

TEST(Properties, LinesOfEachKeyCountLineFeedsAndFollowContinuations) {
  // A continued value and a CR LF file: lines are counted by line feeds, as in parse errors.
  Properties p = MustLoad("# c\na=1\nlong=x\\\n  y\nb=2\r\n\r\na=3\n  spaced = 4\n");
  EXPECT_EQ(p.lines["a"], (std::vector<int>{2, 7}));
  EXPECT_EQ(p.lines["long"], (std::vector<int>{3}));
  EXPECT_EQ(p.lines["b"], (std::vector<int>{5}));
  EXPECT_EQ(p.lines["spaced"], (std::vector<int>{8}));
}

TEST(Properties, ExpandNamesTheReferencesThatAreNeitherKeyNorEnvironment) {
  ::setenv("OSTREL_PROP_TEST_SET", "", 1);
  ::unsetenv("OSTREL_PROP_TEST_GONE");
  Properties p;
  p.m = {{"key", "v"}};
  std::vector<std::string> unset;
  auto out = p.Expand("${key}${OSTREL_PROP_TEST_SET}${OSTREL_PROP_TEST_GONE}", &unset);
  EXPECT_EQ(*out, "v");
  // A variable that is set but empty expands to nothing and is not reported; only the one that
  // does not exist is.
  EXPECT_EQ(unset, (std::vector<std::string>{"OSTREL_PROP_TEST_GONE"}));
}

// Most rows contain a value without a key, and the message quotes that value. Ten characters are
// quoted whole, and the eleventh is replaced by dots after the closing quote. The row of accented
// letters shows that characters are counted, not bytes. The last two rows parse well but fail
// because of their references.
TEST(Properties, ParseErrors) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"a=1\n   \nb=2\n", "properties: Line 2: \"\""},
      {"a=1\n\n=abcdefghij\n", "properties: Line 3: \"abcdefghij\""},
      {"=abcdefghijk\n", "properties: Line 1: \"abcdefghij\"..."},
      {":a\tb\"c\n", "properties: Line 1: \"a\\tb\\\"c\""},
      {"=\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "properties: Line 1: "
       "\"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\"..."},
      {"=\xEF\xBB\xBF\x01", "properties: Line 1: \"\\ufeff\\x01\""},
      {"a=1\r\nb=\\u00G1\n", "properties: Line 2: invalid unicode literal"},
      {"a=1\nb=2\\", "properties: Line 2: premature EOF"},
      {"a=${b\n", "malformed expression"},
      {"a=${b}\nb=${a}\n", "circular reference"},
  };
  for (const auto& c : cases) EXPECT_EQ(LoadError(c.text), c.message) << c.text;
}

TEST(Properties, ExpansionOfKeysAndEnvironment) {
  ::setenv("OSTREL_PROP_TEST_VAR", "from-env", 1);
  ::unsetenv("OSTREL_PROP_TEST_UNSET");
  Properties p = MustLoad(
      "home=/opt/${name}\nname=agent\nlog=${home}/log\nenv=${OSTREL_PROP_TEST_VAR}!\n"
      "unset=[${OSTREL_PROP_TEST_UNSET}]\nnested=${inner}\ninner=${name}-${OSTREL_PROP_TEST_VAR}\n");
  // Expansion is nested: ${home}/log becomes /opt/${name}/log and then /opt/agent/log.
  EXPECT_EQ(p.Get("log"), "/opt/agent/log");
  EXPECT_EQ(p.Get("env"), "from-env!");
  // A name that is neither a key nor in the environment becomes empty text without an error.
  EXPECT_EQ(p.Get("unset"), "[]");
  EXPECT_EQ(p.Get("nested"), "agent-from-env");
  // The switch acts at lookup, so it also changes what an already loaded object returns.
  p.DisableExpansion = true;
  EXPECT_EQ(p.Get("log"), "${home}/log");
}

TEST(Properties, ExpansionErrors) {
  Properties p;
  // The map is filled directly because Load would already refuse the circular entry.
  p.m = {{"a", "x"}, {"self", "${self}"}};
  // A second reference to the same key within one expression counts as circular, even though the
  // value of "a" is plain text.
  EXPECT_EQ(p.Expand("${a}${a}").Err().Message(), "circular reference");
  EXPECT_EQ(p.Expand("${self}").Err().Message(), "circular reference");
  EXPECT_EQ(p.Expand("${a").Err().Message(), "malformed expression");
  // A closing brace outside a reference is ordinary text.
  EXPECT_EQ(*p.Expand("a}${a}b"), "a}xb");
}

TEST(Properties, GetSendsExpansionErrorsToTheHandler) {
  std::vector<std::string> handled;
  SetErrorHandler([&](const Error& e) { handled.push_back(e.Message()); });
  Properties p;
  p.m = {{"a", "${b}"}, {"b", "${a}"}};
  EXPECT_EQ(p.Get("a"), std::nullopt);
  // The handler refers to the local vector, so it must be removed before the test returns.
  SetErrorHandler(nullptr);
  EXPECT_EQ(handled, (std::vector<std::string>{"circular reference in \"a = ${b}\""}));
}

TEST(Properties, Encodings) {
  auto latin = Load("k=caf\xE9", Encoding::kIso8859_1);
  ASSERT_TRUE(latin.Ok());
  // The single Latin-1 byte E9 comes back as the two bytes of its UTF-8 form.
  EXPECT_EQ(latin->Get("k"), "caf\xC3\xA9");
  EXPECT_EQ(Load("k=v", static_cast<Encoding>(7)).Err().Message(), "unsupported encoding 7");
}

class PropertiesFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directories.
    dir_ = std::filesystem::temp_directory_path() /
           ("ostrel-props-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    auto path = (dir_ / name).string();
    // Binary mode keeps line ends exactly as given, and the temporary stream closes at the end of
    // the statement, so the text is on disk before anyone loads it.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(PropertiesFile, PathReferencesAndAppendedLineFeed) {
  Write("agent.conf", "a=1\\");  // the appended line feed makes the backslash a continuation
  ::setenv("OSTREL_PROP_TEST_DIR", dir_.string().c_str(), 1);
  // References in the path are expanded too, here from the environment.
  auto p = LoadFile("${OSTREL_PROP_TEST_DIR}/agent.conf", Encoding::kUtf8);
  ASSERT_TRUE(p.Ok()) << p.Err().Message();
  EXPECT_EQ(p->Get("a"), "1");
  EXPECT_FALSE(LoadFile((dir_ / "missing.conf").string(), Encoding::kUtf8).Ok());
  EXPECT_EQ(LoadFile("${OSTREL_PROP_TEST_DIR", Encoding::kUtf8).Err().Message(), "malformed expression");
}

TEST_F(PropertiesFile, MustLoadFileReportsThroughTheHandler) {
  std::string path = Write("bad.conf", "a=1\n   \n");
  std::vector<std::string> handled;
  SetErrorHandler([&](const Error& e) { handled.push_back(e.Message()); });
  // After reporting to the handler, a failed load returns an empty Properties; the good file below
  // adds nothing to handled.
  Properties p = MustLoadFile(path, Encoding::kUtf8);
  Properties good = MustLoadFile(Write("good.conf", "x y"), Encoding::kUtf8);
  SetErrorHandler(nullptr);
  EXPECT_EQ(handled, (std::vector<std::string>{"properties: Line 2: \"\""}));
  EXPECT_TRUE(p.k.empty());
  EXPECT_EQ(good.Get("x"), "y");
}

}  // namespace
}  // namespace ostrel::properties
