// Small text helpers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

// Splits text at every run of the delimiter characters, dropping empty pieces. When
// either argument is empty the result is the text alone (even an empty one).
std::vector<std::string> Tokenizer(std::string_view text, std::string_view delimiters);

// Splits text at every separator, keeping empty pieces: "a::b" gives "a", "", "b".
// The pieces view the text.
std::vector<std::string_view> SplitAt(std::string_view text, char separator);

// Whether some element equals text exactly.
bool StringInSlice(std::string_view text, const std::vector<std::string>& list);

// True when a and b are the same text, ASCII letters compared without case.
bool SameTextIgnoringCase(std::string_view a, std::string_view b);

// Decodes Korean code page 949 (EUC-KR) bytes into UTF-8 text.
std::string Cp949toUtf8(std::string_view bytes);

}  // namespace ostrel
