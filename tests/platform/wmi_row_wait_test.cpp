#include "platform/wmi_row_wait.h"

#include <gtest/gtest.h>

namespace ostrel::platform {
namespace {

using namespace std::chrono_literals;

// A management service that never answers: every request times out. The query gives up at
// its deadline (on a fake clock that each request advances by its step).
TEST(WmiRowWait, EnumeratorThatNeverAnswersFailsAtTheDeadline) {
  auto clock = std::chrono::steady_clock::time_point{} + 1h;
  int asked = 0;
  Error e = WaitForRows(
      [&](std::chrono::milliseconds step) -> Result<NextRow> {
        ++asked;
        clock += step;
        return NextRow::kTimedOut;
      },
      RowWait{1000ms, 30000ms}, [&] { return clock; });
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "no answer within 30 s");
  EXPECT_EQ(asked, 30);
}

// A slow service: time-outs between rows are waits, not the end of the rows.
TEST(WmiRowWait, TimeOutsBetweenRowsAreNotTheEnd) {
  auto clock = std::chrono::steady_clock::time_point{};
  const NextRow answers[] = {NextRow::kTimedOut, NextRow::kRow, NextRow::kTimedOut,
                             NextRow::kTimedOut, NextRow::kRow, NextRow::kEnd};
  std::size_t at = 0;
  int rows = 0;
  Error e = WaitForRows(
      [&](std::chrono::milliseconds step) -> Result<NextRow> {
        clock += step;
        rows += answers[at] == NextRow::kRow;
        return answers[at++];
      },
      RowWait{}, [&] { return clock; });
  EXPECT_FALSE(e);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(at, std::size(answers));
  Error failed =
      WaitForRows([](std::chrono::milliseconds) -> Result<NextRow> { return Error("reading a row failed"); },
                  RowWait{}, [&] { return clock; });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed.Message(), "reading a row failed");
}

}  // namespace
}  // namespace ostrel::platform
