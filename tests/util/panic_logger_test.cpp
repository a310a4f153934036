/*
 * Checks that PanicLogger returns the result of the function it runs, and that an exception ends
 * there as an entry in error.log and an empty result. The fixture points the log at a fresh
 * temporary directory before each test and clears that setting afterwards, because the log
 * directory is shared by the whole process.
 */
#include "util/panic_logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "util/fault.h"
#include "util/log.h"
#include "util/pattern_matchers.h"
#include "util/temp_dir.h"

namespace ostrel {
namespace {

using ::ostrel::testing::ContainsPattern;
using ::testing::HasSubstr;
using testing::ReadFile;
using testing::TempDir;

class PanicLoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { log::SetLogDirectory(dir_.path().string()); }
  void TearDown() override { log::SetLogDirectory(""); }
  std::string Contents() { return ReadFile(dir_.File("error.log")); }
  TempDir dir_;
};

// Kept out of line so that it has a stack frame of its own for the logged trace.
[[gnu::noinline]] int Collect(int n) {
  if (n > 2) throw Fault("index out of range [3] with length 3");
  return n;
}

TEST_F(PanicLoggerTest, ResultPassesThroughWithoutAFault) {
  EXPECT_EQ(PanicLogger([] { return Collect(2); }), 2);
  EXPECT_EQ(Contents(), "");
}

TEST_F(PanicLoggerTest, AFaultIsLoggedWithItsStackAndTheResultIsEmpty) {
  // 3 is above the limit of 2, so Collect throws and the caller gets the empty int, 0.
  EXPECT_EQ(PanicLogger([] { return Collect(3); }), 0);
  std::string text = Contents();
  EXPECT_THAT(text, ContainsPattern("^[0-9/]{10} [0-9:]{8} index out of range \\[3\\] with length 3\n"));
  EXPECT_THAT(text, ContainsPattern("\n#0 [^\n]+\n#1 [^\n]+\n"));
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(PanicLoggerTest, AnyExceptionIsStoppedAndEmptiesEveryKindOfResult) {
  EXPECT_EQ(PanicLogger([]() -> std::string { throw std::out_of_range("vector::at"); }), "");
  // An int carries no message, so the log says "unknown fault" for this one.
  EXPECT_EQ(PanicLogger([]() -> std::optional<int> { throw 7; }), std::nullopt);
  bool ran = false;
  PanicLogger([&] {
    ran = true;
    throw std::runtime_error("in a void body");
  });
  EXPECT_TRUE(ran);
  std::string text = Contents();
  EXPECT_THAT(text, HasSubstr(" vector::at\nstack:\n#0 "));
  EXPECT_THAT(text, HasSubstr(" unknown fault\nstack:\n#0 "));
  EXPECT_THAT(text, HasSubstr(" in a void body\nstack:\n#0 "));
}

// An exception leaving a thread's function would end the whole process, so three runs prove that
// each fault was stopped inside the loop.
TEST_F(PanicLoggerTest, KeepsABackgroundThreadAlive) {
  int runs = 0;
  std::jthread worker([&] {
    for (int i = 0; i < 3; ++i) {
      PanicLogger([&] {
        ++runs;
        throw Fault("bad pass");
      });
    }
  });
  worker.join();
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace ostrel
