/*
 * Checks the agent log by writing through it and reading the file back. The fixture points the
 * process-wide log at a temporary directory, then restores the directory and the debug switch so
 * later tests are not affected. Patterns stand in for the time stamps, while the level and the
 * bracketed items are matched exactly.
 */
#include "util/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <vector>

#include "util/pattern_matchers.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

using ::ostrel::testing::MatchesPattern;
using testing::ReadFile;
using testing::TempDir;

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { log::SetLogDirectory(dir_.path().string()); }
  void TearDown() override {
    log::SetDebug(false);
    log::SetLogDirectory("");
  }
  std::string Contents() { return ReadFile(dir_.File("error.log")); }

  TempDir dir_;
};

TEST_F(LogTest, LinesHaveTimeLevelAndBracketedItems) {
  log::Info("Config file : ", "C:\\agent\\ostrel.conf");
  // Items are joined by one space, so the text above that already ends in a space shows two before
  // the path. A list prints in its own brackets and a null pointer as <nil>.
  log::Error("count", 42, true, std::vector<int>{1, 2}, Error("boom"), nullptr);
  EXPECT_THAT(Contents(),
              MatchesPattern("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\[INFO\\]  "
                             "\\[Config file :  C:\\\\agent\\\\ostrel\\.conf\\]\n"
                             "[0-9/]{10} [0-9:]{8} \\[Error\\]  \\[count 42 true \\[1 2\\] boom <nil>\\]\n"));
}

TEST_F(LogTest, DebugLinesOnlyWhileDebugIsOn) {
  log::Debug("step", -1);
  // The line with -1 is dropped, not held back: once debug is on, the file must contain nothing
  // but the -2 line.
  EXPECT_EQ(Contents(), "");
  log::SetDebug(true);
  log::Debug("step", -2);
  EXPECT_THAT(Contents(), MatchesPattern("[0-9/]{10} [0-9:]{8} \\[DEBUG\\]  \\[step -2\\]\n"));
}

TEST_F(LogTest, PathIsErrorLogInTheLogDirectory) {
  EXPECT_EQ(log::LogFilePath(), dir_.path().string() + "/error.log");
}

TEST_F(LogTest, ConcurrentLinesNeverInterleave) {
  constexpr int kThreads = 4, kLines = 200;
  {
    // The inner scope matters: leaving it destroys the jthreads, which joins them, so the file is
    // read only after the last write.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        // Each thread repeats its own letter 50 times, so a line mixed from two threads cannot
        // match the pattern.
        for (int i = 0; i < kLines; ++i) log::Info(std::string(50, static_cast<char>('a' + t)), i);
      });
    }
  }
  std::istringstream lines(Contents());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    // Background loops that earlier tests left running in this process (the configuration
    // reload, for one) may log too; every line that holds a piece of ours must be whole.
    const bool ours = line.find("aaaa") != std::string::npos || line.find("bbbb") != std::string::npos ||
                      line.find("cccc") != std::string::npos || line.find("dddd") != std::string::npos;
    if (!ours) continue;
    ++count;
    EXPECT_THAT(line,
                MatchesPattern("[0-9/]{10} [0-9:]{8} \\[INFO\\]  \\[(a{50}|b{50}|c{50}|d{50}) [0-9]+\\]"));
  }
  // Catches lost lines, which the pattern alone would miss: 4 * 200 = 800 must be there.
  EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
}  // namespace ostrel
