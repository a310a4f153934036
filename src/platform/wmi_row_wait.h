// Reading a management query's rows without waiting for ever: the enumerator is asked with
// a short time-out again and again until the query's deadline. A wedged management
// service then fails one query after the deadline instead of freezing its thread for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "util/result.h"

namespace ostrel::platform {

// What one request for the next row gave.
enum class NextRow {
  kRow,       // a row, handed over
  kEnd,       // no more rows
  kTimedOut,  // none within the step's time-out: not the end (WBEM_S_TIMEDOUT)
};

struct RowWait {
  std::chrono::milliseconds step{1000};       // the time-out of one request
  std::chrono::milliseconds deadline{30000};  // the whole query's
};

// Calls next(step) until it gives kEnd (no error) or fails (its error), or the deadline
// passes without the end: "no answer within <n> s". `now` is a monotonic clock.
Error WaitForRows(
    const std::function<Result<NextRow>(std::chrono::milliseconds step)>& next, RowWait wait,
    const std::function<std::chrono::steady_clock::time_point()>& now = std::chrono::steady_clock::now);

}  // namespace ostrel::platform
