/*
 * Turns text into a double-quoted form for error messages, with control, invisible and private-use
 * characters escaped. The text is decoded first, so invalid UTF-8 bytes appear as U+FFFD. Each
 * character then takes the first form that fits: a short escape, two hex digits, four or eight hex
 * digits, or itself.
 */
#include "util/properties/quote.h"

#include "util/properties/encoding.h"

namespace ostrel::properties {
namespace {

// Characters outside ASCII that are spaces, formatting marks or not characters at all.
bool Unprintable(char32_t c) {
  // The test against 0xFFFE matches the last two code points of each plane: 0x1FFFF masks to
  // 0xFFFE.
  return (c >= 0x80 && c <= 0xA0) || c == 0xAD || c == 0x061C || c == 0x1680 || c == 0x180E ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F) ||
         c == 0x3000 || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB) ||
         (c & 0xFFFE) == 0xFFFE || (c >= 0xE000 && c <= 0xF8FF) || c > 0x10FFFF;
}

void AppendHex(std::string& out, char32_t c, int digits) {
  static const char kHex[] = "0123456789abcdef";
  // Takes the highest digit first: 0xAD with 4 digits uses shifts 12, 8, 4 and 0 and gives 00ad.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
}

}  // namespace

std::string QuoteText(std::string_view text) { return QuoteText(text, std::string_view::npos); }

std::string QuoteText(std::string_view text, std::size_t max_chars) {
  auto decoded = Decode(text, Encoding::kUtf8);
  std::string out = "\"";
  std::size_t count = 0;
  for (char32_t c : *decoded) {
    // The limit counts characters before escaping; npos is never reached, so the one-argument form
    // quotes the whole text.
    if (count++ == max_chars) break;
    switch (c) {
      case U'\a':
        out += "\\a";
        continue;
      case U'\b':
        out += "\\b";
        continue;
      case U'\f':
        out += "\\f";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\v':
        out += "\\v";
        continue;
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\x";
      AppendHex(out, c, 2);
    } else if (Unprintable(c)) {
      if (c > 0xFFFF) {
        out += "\\U";
        AppendHex(out, c, 8);
      } else {
        out += "\\u";
        AppendHex(out, c, 4);
      }
    } else {
      AppendUtf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace ostrel::properties
