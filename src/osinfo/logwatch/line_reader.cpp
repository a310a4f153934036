#include "osinfo/logwatch/line_reader.h"

#include <string>
#include <vector>

namespace ostrel::osinfo {
namespace {
constexpr std::size_t kChunk = 64 * 1024;
}

LinesRead ReadLines(platform::LogFileHandle& file, std::int64_t from, std::size_t max_lines,
                    const std::function<void(std::string_view)>& on_line) {
  LinesRead r;
  r.position = from;
  std::vector<char> buffer(kChunk);
  std::string pending;         // a line begun in an earlier chunk
  bool overlong = false;       // the pending line passed the limit; the rest is dropped
  std::int64_t offset = from;  // file offset of buffer[0]
  auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    on_line(line);
    ++r.lines;
  };
  for (;;) {
    auto n = file.ReadAt(offset, buffer.data(), buffer.size());
    if (!n) {
      r.error = n.Err();
      return r;
    }
    if (*n == 0) break;
    std::string_view chunk(buffer.data(), *n);
    std::size_t start = 0;
    while (start < chunk.size()) {
      if (r.lines >= max_lines) {
        r.limit_reached = true;
        return r;
      }
      std::size_t lf = chunk.find('\n', start);
      std::string_view piece =
          chunk.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
      if (!overlong) {
        std::size_t room = kMaxLineBytes - pending.size();
        if (piece.size() > room) {
          pending.append(piece.substr(0, room));
          overlong = true;
        } else {
          pending.append(piece);
        }
      }
      if (lf == std::string_view::npos) break;
      deliver(pending);
      pending.clear();
      overlong = false;
      start = lf + 1;
      r.position = offset + static_cast<std::int64_t>(start);
    }
    offset += static_cast<std::int64_t>(*n);
  }
  if (!pending.empty() || overlong) {
    if (r.lines >= max_lines) {
      r.limit_reached = true;
      return r;
    }
    deliver(pending);
    r.position = offset;
  }
  return r;
}

}  // namespace ostrel::osinfo
