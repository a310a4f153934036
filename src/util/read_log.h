// Reading a window of whole lines of a text file, for the server's file viewer.
#pragma once

#include <cstdint>
#include <string>

#include "util/result.h"

namespace ostrel {

struct LogWindow {
  std::int64_t before = 0;  // where the window before this one starts
  std::int64_t next = 0;    // where the next window starts; -1 at the end of the file
  std::string text;         // the lines read, each ended by a line feed
};

// Reads whole lines from `position` (or, when position is negative or past the end, the
// last `length` bytes) until at least `length` bytes of the file have been read.
Result<LogWindow> ReadLog(const std::string& path, std::int64_t position, std::int64_t length);

}  // namespace ostrel
