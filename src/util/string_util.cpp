/*
 * Splits, searches and compares text byte by byte and leaves code page 949 decoding to the
 * platform layer; Tokenizer copies its pieces, whereas the views from SplitAt are valid only while
 * the caller's text lives.
 */
#include "util/string_util.h"

#include <algorithm>
#include <cctype>

#include "platform/cp949.h"

namespace ostrel {

std::vector<std::string> Tokenizer(std::string_view text, std::string_view delimiters) {
  if (text.empty() || delimiters.empty()) return {std::string(text)};
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t begin = text.find_first_not_of(delimiters, pos);
    // Only delimiters are left: ",a,,b," split at commas yields just "a" and "b".
    if (begin == std::string_view::npos) break;
    std::size_t end = text.find_first_of(delimiters, begin);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(begin, end - begin));
    pos = end;
  }
  return out;
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      // The last piece is added even when empty, so "a:" gives "a" and "", and an empty text gives
      // one empty piece.
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool StringInSlice(std::string_view text, const std::vector<std::string>& list) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

std::string Cp949toUtf8(std::string_view bytes) { return platform::DecodeCp949(bytes); }

bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower is undefined for negative values other than EOF, which a byte above 127 can become as
  // a plain char, hence the casts.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace ostrel
