// Small pieces of kernel-text parsing shared by the procfs parsers.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

namespace ostrel::platform::procfs {

// Splits off the next field separated by blanks; empty when none is left.
inline std::string_view NextField(std::string_view& text) {
  std::size_t b = text.find_first_not_of(" \t");
  if (b == std::string_view::npos) {
    text = {};
    return {};
  }
  std::size_t e = text.find_first_of(" \t", b);
  std::string_view f = text.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
  text = e == std::string_view::npos ? std::string_view() : text.substr(e);
  return f;
}

// Splits off the next line (without its newline).
inline bool NextLine(std::string_view& text, std::string_view& line) {
  if (text.empty()) return false;
  std::size_t e = text.find('\n');
  line = text.substr(0, e);
  text = e == std::string_view::npos ? std::string_view() : text.substr(e + 1);
  return true;
}

template <typename T>
bool ParseNumber(std::string_view s, T& out, int base = 10) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The number, or 0 when the field is not one.
template <typename T = std::uint64_t>
T NumberOr0(std::string_view s) {
  T v{};
  return ParseNumber(s, v) ? v : T{};
}

}  // namespace ostrel::platform::procfs
