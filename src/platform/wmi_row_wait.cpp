/*
 * Drives a caller-supplied row reader until it ends, fails or runs out of time.
 */
#include "platform/wmi_row_wait.h"

#include <string>

namespace ostrel::platform {

Error WaitForRows(const std::function<Result<NextRow>(std::chrono::milliseconds step)>& next, RowWait wait,
                  const std::function<std::chrono::steady_clock::time_point()>& now) {
  const auto end = now() + wait.deadline;
  for (;;) {
    auto row = next(wait.step);
    if (!row) return row.Err();
    if (*row == NextRow::kEnd) return Error();
    // Checked only after an empty step, so a query still delivering rows is not cut off.
    if (*row == NextRow::kTimedOut && now() >= end)
      return Error("no answer within " + std::to_string(wait.deadline.count() / 1000) + " s");
  }
}

}  // namespace ostrel::platform
