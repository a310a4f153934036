// Reading the lines appended to a followed file: a line ends at a line feed (a carriage
// return before it is dropped), the text at the end of the file counts as a line, and a
// line keeps at most its first 65,536 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/log_file.h"
#include "util/result.h"

namespace ostrel::osinfo {

inline constexpr std::size_t kMaxLineBytes = 65536;

struct LinesRead {
  std::int64_t position = 0;   // just after the last line handed over
  std::size_t lines = 0;       // lines handed over
  bool limit_reached = false;  // stopped at max_lines with more text after
  Error error;                 // a read failure; position is where it stopped
};

// Hands each line from `from` on to `on_line`, at most `max_lines` of them.
LinesRead ReadLines(platform::LogFileHandle& file, std::int64_t from, std::size_t max_lines,
                    const std::function<void(std::string_view)>& on_line);

}  // namespace ostrel::osinfo
