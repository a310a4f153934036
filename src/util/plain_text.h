// The plain text form of a value, as log lines and "%v" messages print it:
// texts as they are, numbers in decimal, booleans as true/false, errors as
// their message, lists in brackets with elements separated by spaces, a missing
// value as "<nil>".
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/result.h"

namespace ostrel {

inline std::string PlainText(std::string_view s) { return std::string(s); }
inline std::string PlainText(const std::string& s) { return s; }
inline std::string PlainText(const char* s) { return s ? std::string(s) : std::string("<nil>"); }
inline std::string PlainText(bool b) { return b ? "true" : "false"; }
inline std::string PlainText(char c) { return std::string(1, c); }
inline std::string PlainText(std::nullptr_t) { return "<nil>"; }
inline std::string PlainText(const Error& e) { return e ? e.Message() : std::string("<nil>"); }

template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string PlainText(T v) {
  return std::to_string(v);
}

template <std::floating_point T>
std::string PlainText(T v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

template <typename T>
std::string PlainText(const std::optional<T>& v) {
  return v ? PlainText(*v) : std::string("<nil>");
}

template <typename T>
std::string PlainText(const std::vector<T>& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += ' ';
    out += PlainText(list[i]);
  }
  return out + "]";
}

// Anything with a ToString() member (values, packs, maps).
template <typename T>
  requires requires(const T& t) {
    { t.ToString() } -> std::convertible_to<std::string>;
  }
std::string PlainText(const T& v) {
  return v.ToString();
}

template <typename T>
std::string PlainText(const std::shared_ptr<T>& p) {
  return p ? PlainText(*p) : std::string("<nil>");
}

}  // namespace ostrel
