// Reading the lines appended to a followed file: a line ends at a line feed (a carriage
// return before it is dropped) and keeps at most its first 65,536 bytes. Text after the
// last line feed is a line still being written: it is held, not handed over, until its
// line feed arrives (the caller decides when a held tail is given up waiting for).
//
// A UTF-16 file is decoded as it is read: its line feeds are found in the decoded text,
// lines are handed over (and held) as UTF-8, and positions stay in bytes of the file. A
// half code unit or the first half of a surrogate pair at the end of what is written is
// left unread until the rest arrives, so a position always falls between characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "osinfo/logwatch/line_text.h"
#include "platform/log_file.h"
#include "util/result.h"

namespace ostrel::osinfo {

inline constexpr std::size_t kMaxLineBytes = 65536;

// The bytes after the last line feed read so far (its first 65,536 bytes).
struct HeldTail {
  std::string text;       // as read (UTF-8 for a UTF-16 file)
  std::int64_t bytes = 0;  // bytes of the file it came from
  bool overlong = false;  // more bytes came than were kept
  bool skip = false;      // the rest of a line begun before the watcher looked: dropped
  bool Empty() const { return text.empty() && !overlong; }
  void Clear() {
    text.clear();
    bytes = 0;
    overlong = false;
    skip = false;
  }
};

struct LinesRead {
  std::int64_t position = 0;   // bytes consumed: the held tail's bytes included
  std::size_t lines = 0;       // lines handed over
  bool limit_reached = false;  // stopped at max_lines with more text after
  Error error;                 // a read failure; position is where it stopped
};

// Hands each complete line from `from` on to `on_line`, at most `max_lines` of them; a
// line begun before `from` continues `tail`, and the unterminated text at the end is
// left in `tail`. Reading from inside the byte-order mark starts after it.
LinesRead ReadLines(platform::LogFileHandle& file, TextEncoding encoding, std::int64_t from, std::size_t max_lines,
                    HeldTail& tail, const std::function<void(std::string_view)>& on_line);

// The held tail as a line of its own (its carriage return dropped).
std::string_view TailAsLine(const HeldTail& tail);

}  // namespace ostrel::osinfo
