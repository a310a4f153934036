// Character decoding of a properties file: UTF-8 or ISO-8859-1 bytes to code points,
// and code points back to UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "util/result.h"

namespace ostrel::properties {

enum class Encoding : unsigned {
  kUtf8 = 1,
  kIso8859_1 = 2,  // each byte is one character
};

// UTF-8 sequences that are not valid become U+FFFD, one byte at a time.
// An encoding other than the two above is the error "unsupported encoding %v".
Result<std::u32string> Decode(std::string_view bytes, Encoding encoding);

// Appends the UTF-8 form of c; surrogates and values beyond U+10FFFF become U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

std::string ToUtf8(std::u32string_view text);

}  // namespace ostrel::properties
