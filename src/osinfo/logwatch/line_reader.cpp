/*
 * Splits a file's bytes into lines from a given offset, in reads of up to 64 KiB, and passes them
 * to a callback. ReadLines picks the UTF-8 or UTF-16 reader by encoding; both gather text in the
 * caller's tail, so a line may span reads as well as calls. The next call must get the returned
 * position together with the same tail: the position already counts the tail's bytes, so using one
 * without the other would lose or double text.
 */
#include "osinfo/logwatch/line_reader.h"

#include <algorithm>
#include <string>
#include <vector>

#include "util/properties/encoding.h"

namespace ostrel::osinfo {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

LinesRead ReadUtf8(platform::LogFileHandle& file, std::int64_t from, std::size_t max_lines, HeldTail& tail,
                   const std::function<void(std::string_view)>& on_line) {
  LinesRead r;
  r.position = from;
  std::vector<char> buffer(kChunk);
  std::int64_t offset = from;  // file offset of buffer[0]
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
      // Tested before more text is taken, so limit_reached means unread bytes remain: a file
      // ending right at the last allowed line feed leaves it false.
      if (r.lines >= max_lines) {
        r.limit_reached = true;
        return r;
      }
      std::size_t lf = chunk.find('\n', start);
      std::string_view piece =
          chunk.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
      // Counts dropped bytes too, since text stops growing at the cap while the position moves on.
      tail.bytes += static_cast<std::int64_t>(piece.size());
      if (!tail.overlong && !tail.skip) {
        // Both readers keep text within the cap, so this cannot wrap; a line of exactly 65,536
        // bytes fits without being overlong.
        std::size_t room = kMaxLineBytes - tail.text.size();
        if (piece.size() > room) {
          tail.text.append(piece.substr(0, room));
          tail.overlong = true;
        } else {
          tail.text.append(piece);
        }
      }
      if (lf == std::string_view::npos) {
        start = chunk.size();
        break;
      }
      // A skipped line does not count against max_lines; the Clear below ends the skip, so the
      // following line is reported.
      if (!tail.skip) {
        on_line(TailAsLine(tail));
        ++r.lines;
      }
      tail.Clear();
      start = lf + 1;
      r.position = offset + static_cast<std::int64_t>(start);
    }
    offset += static_cast<std::int64_t>(*n);
    r.position = offset;
  }
  return r;
}

LinesRead ReadUtf16(platform::LogFileHandle& file, bool big_endian, std::int64_t from, std::size_t max_lines,
                    HeldTail& tail, const std::function<void(std::string_view)>& on_line) {
  LinesRead r;
  r.position = from;
  std::vector<char> buffer(kChunk);
  std::int64_t offset = from;
  auto unit_at = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(buffer[i]);
    const auto b = static_cast<unsigned char>(buffer[i + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  for (;;) {
    auto n = file.ReadAt(offset, buffer.data(), buffer.size());
    if (!n) {
      r.error = n.Err();
      return r;
    }
    const std::size_t whole = *n & ~std::size_t{1};  // an odd last byte waits for its other half
    std::size_t i = 0;
    while (i + 2 <= whole) {
      if (r.lines >= max_lines) {
        r.limit_reached = true;
        r.position = offset + static_cast<std::int64_t>(i);
        return r;
      }
      char32_t c = unit_at(i);
      std::size_t step = 2;
      if (c >= 0xD800 && c <= 0xDBFF) {
        if (i + 4 > whole) break;  // the pair's second half is not written yet
        const char32_t low = unit_at(i + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          // For example, D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          step = 4;
        } else {
          // Replaces the lone first half but consumes just its two bytes, so the unit after it,
          // possibly a line feed, is decoded on its own.
          c = 0xFFFD;
        }
      } else if (c >= 0xDC00 && c <= 0xDFFF) {
        c = 0xFFFD;
      }
      i += step;
      tail.bytes += static_cast<std::int64_t>(step);
      if (c == '\n') {
        if (!tail.skip) {
          on_line(TailAsLine(tail));
          ++r.lines;
        }
        tail.Clear();
        continue;
      }
      if (tail.overlong || tail.skip) continue;
      const std::size_t before = tail.text.size();
      properties::AppendUtf8(tail.text, c);
      if (tail.text.size() > kMaxLineBytes) {
        tail.text.resize(before);  // whole characters only
        tail.overlong = true;
      }
    }
    if (i == 0) break;  // the end, or only part of a character so far
    // Moves by what was decoded, not by what was read: a pair cut at the end of a full buffer
    // leaves i at 65,534 and is read again whole.
    offset += static_cast<std::int64_t>(i);
    r.position = offset;
  }
  return r;
}

}  // namespace

std::string_view TailAsLine(const HeldTail& tail) {
  std::string_view line = tail.text;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

LinesRead ReadLines(platform::LogFileHandle& file, TextEncoding encoding, std::int64_t from, std::size_t max_lines,
                    HeldTail& tail, const std::function<void(std::string_view)>& on_line) {
  from = std::max<std::int64_t>(from, static_cast<std::int64_t>(MarkBytes(encoding)));
  if (IsUtf16(encoding))
    return ReadUtf16(file, encoding == TextEncoding::kUtf16Be, from, max_lines, tail, on_line);
  return ReadUtf8(file, from, max_lines, tail, on_line);
}

}  // namespace ostrel::osinfo
