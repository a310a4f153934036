/*
 * Reads a slice of a text file for paging: it picks a start offset, then copies line by line until
 * enough bytes are consumed. Offsets and counts refer to bytes in the file, while the returned
 * text has normalized line ends, so the two lengths can differ. Open and seek failures come back
 * as errors.
 */
#include "util/read_log.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace ostrel {
namespace {

// A longer line is delivered in pieces of this size.
constexpr std::size_t kMaxLine = 65536;

}  // namespace

Result<LogWindow> ReadLog(const std::string& path, std::int64_t position, std::int64_t length) {
  if (length < 0) length = 0;
  std::error_code ec;
  // The size of the file the read goes to: a symbolic link is followed, as the open below does.
  auto file_size = std::filesystem::file_size(path, ec);
  if (ec) return Error(path + ": " + ec.message());
  auto size = static_cast<std::int64_t>(file_size);

  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": cannot open file");

  LogWindow window;
  std::int64_t start;
  if (position >= 0 && position < size) {
    start = position;
    // With position 300 and length 200 the previous window starts at 100; with position 50 it is
    // clamped to 0.
    window.before = position - length < 0 ? 0 : position - length;
  } else {
    start = size - length < 0 ? 0 : size - length;
    window.before = start - length;
  }
  in.seekg(static_cast<std::streamoff>(start));
  if (!in) return Error("seek " + path + ": failed");

  std::int64_t count = 0;
  bool end_of_file = false;
  std::string line;
  while (count < length) {
    line.clear();
    bool ended = false;
    std::streambuf* buf = in.rdbuf();
    while (line.size() < kMaxLine) {
      int c = buf->sbumpc();
      if (c == std::char_traits<char>::eof()) break;
      if (c == '\n') {
        ended = true;
        break;
      }
      line.push_back(static_cast<char>(c));
    }
    // A blank line is empty too but has ended set, so only a read that got nothing stops here.
    if (line.empty() && !ended) {
      end_of_file = true;
      break;
    }
    // Counted before the carriage return is dropped: "ab\r\n" adds 4 although three characters are
    // delivered.
    count += static_cast<std::int64_t>(line.size()) + (ended ? 1 : 0);
    if (ended && !line.empty() && line.back() == '\r') line.pop_back();
    window.text += line;
    window.text += '\n';
  }
  window.next = (position < 0 || end_of_file) ? -1 : start + count;
  return window;
}

}  // namespace ostrel
