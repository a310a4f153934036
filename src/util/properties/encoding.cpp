/*
 * Converts between bytes and code points in both directions. Decode picks a path by encoding, with
 * DecodeOne consuming UTF-8 input step by step, while ToUtf8 feeds code points singly to
 * AppendUtf8. Malformed UTF-8 is no error: it turns into the replacement character, so only an
 * unknown encoding makes Decode fail.
 */
#include "util/properties/encoding.h"

namespace ostrel::properties {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at bytes[i]; returns the code point and advances i.
char32_t DecodeOne(std::string_view bytes, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(bytes[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  // C0 and C1 could only begin overlong forms, and F5 upward would exceed U+10FFFF, so these lead
  // bytes are refused at once.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  if (bytes.size() - i < len) {
    ++i;
    return kReplacement;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(bytes[i + k]);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Catches what the lead byte lets through: E0 80 80 gives cp 0, below min 0x800, so i moves by
  // one and the two continuation bytes are then replaced singly, three U+FFFD in all.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

Result<std::u32string> Decode(std::string_view bytes, Encoding encoding) {
  std::u32string out;
  switch (encoding) {
    case Encoding::kUtf8:
      out.reserve(bytes.size());
      for (std::size_t i = 0; i < bytes.size();) out.push_back(DecodeOne(bytes, i));
      return out;
    case Encoding::kIso8859_1:
      out.reserve(bytes.size());
      // Without the cast, a signed char holding 0xE9 would be sign-extended to 0xFFFFFFE9.
      for (char b : bytes) out.push_back(static_cast<unsigned char>(b));
      return out;
  }
  return Error("unsupported encoding " + std::to_string(static_cast<unsigned>(encoding)));
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string ToUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) AppendUtf8(out, c);
  return out;
}

}  // namespace ostrel::properties
