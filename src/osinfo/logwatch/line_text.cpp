/*
 * Detects a file's encoding from its first bytes and turns a line's bytes into valid UTF-8.
 * SequenceAt is the shared judge of what is valid: IsValidUtf8 uses it to let valid lines through
 * without a copy, and AsUtf8 uses it again to rebuild the others, so the two cannot disagree.
 */
#include "osinfo/logwatch/line_text.h"

#include <cstdint>
#include <cstring>

#include "util/properties/encoding.h"

namespace ostrel::osinfo {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Valid UTF-8 sequence length at text[i], 0 when the bytes there are not one.
std::size_t SequenceAt(std::string_view text, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) return 1;
  std::size_t len;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  // C0 and C1 could start nothing but overlong forms, and 80 to BF are continuation bytes, so they
  // fall through to 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() - i < len) return 0;
  const auto b1 = static_cast<unsigned char>(text[i + 1]);
  if (b1 < lo || b1 > hi) return 0;
  for (std::size_t k = 2; k < len; ++k)
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  return len;
}

}  // namespace

TextEncoding EncodingOf(std::string_view head, bool* pending) {
  if (pending) *pending = false;
  if (StartsWith(head, kUtf16LeMark)) return TextEncoding::kUtf16Le;
  if (StartsWith(head, kUtf16BeMark)) return TextEncoding::kUtf16Be;
  if (StartsWith(head, kUtf8Mark)) return TextEncoding::kUtf8Bom;
  // Complete two-byte marks have returned above, so this catches EF, EF BB, FF or FE alone; an
  // empty head is not pending.
  if (pending && !head.empty() && head.size() < kUtf8Mark.size() &&
      (StartsWith(kUtf8Mark, head) || StartsWith(kUtf16LeMark, head) || StartsWith(kUtf16BeMark, head)))
    *pending = true;
  return TextEncoding::kUtf8;
}

std::size_t MarkBytes(TextEncoding e) {
  switch (e) {
    case TextEncoding::kUtf8:
      return 0;
    case TextEncoding::kUtf8Bom:
      return kUtf8Mark.size();
    case TextEncoding::kUtf16Le:
    case TextEncoding::kUtf16Be:
      return 2;
  }
  return 0;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // Runs of ASCII, the common case: eight bytes at a time while none has its top bit.
    std::uint64_t word;
    if (text.size() - i >= sizeof word) {
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = SequenceAt(text, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// The result views line or scratch, so it lasts as long as the one it points to stays unchanged;
// line must not point into scratch, which is cleared before the copy.
std::string_view AsUtf8(std::string_view line, std::string& scratch) {
  if (IsValidUtf8(line)) return line;
  scratch.clear();
  scratch.reserve(line.size() + 16);
  for (std::size_t i = 0; i < line.size();) {
    std::size_t len = SequenceAt(line, i);
    if (len == 0) {
      properties::AppendUtf8(scratch, 0xFFFD);
      // Steps one byte so that valid text right after a bad byte survives: in E9 20 41 the E9
      // becomes U+FFFD while the space and the A are kept.
      ++i;
    } else {
      scratch.append(line.substr(i, len));
      i += len;
    }
  }
  return scratch;
}

}  // namespace ostrel::osinfo
