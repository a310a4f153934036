// The text of a watched file's lines. Patterns are matched and lines reported as UTF-8:
// a file that begins with a UTF-16 byte-order mark is decoded from UTF-16, and in any
// other file each byte that is not part of a valid UTF-8 sequence (a Latin-1 or CP949
// line, say) becomes U+FFFD, so that `.` still crosses it and the ASCII around it
// matches; the reported line is the text that was matched. A UTF-8 byte-order mark at
// the start is not part of the first line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel::osinfo {

enum class TextEncoding {
  kUtf8,     // or any byte code page: invalid sequences are replaced
  kUtf8Bom,  // EF BB BF first
  kUtf16Le,  // FF FE first
  kUtf16Be,  // FE FF first
};

// The encoding the first bytes of a file announce. A head that is only the beginning of
// a mark (one or two bytes, the rest not written yet) sets `pending`: the caller waits
// for more bytes before reading.
TextEncoding EncodingOf(std::string_view head, bool* pending = nullptr);

// Bytes of the mark at the start of the file (0 for none).
std::size_t MarkBytes(TextEncoding e);

inline bool IsUtf16(TextEncoding e) { return e == TextEncoding::kUtf16Le || e == TextEncoding::kUtf16Be; }

bool IsValidUtf8(std::string_view text);

// `line` itself when it is valid UTF-8; otherwise `scratch`, filled with the line whose
// invalid bytes became U+FFFD (one for each byte).
std::string_view AsUtf8(std::string_view line, std::string& scratch);

}  // namespace ostrel::osinfo
