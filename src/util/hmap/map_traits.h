// Key traits of the linked maps: how a key is hashed into its bucket, compared
// and printed.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/hash/hash.h"
#include "util/plain_text.h"

namespace ostrel {

// Text keys: bucket by HashStr taken unsigned; equal byte for byte.
struct StringKeyTraits {
  using Stored = std::string;
  using Arg = std::string_view;
  static constexpr bool kFaultWhenExhausted = false;
  static std::uint32_t Hash(std::string_view k) { return static_cast<std::uint32_t>(HashStr(k)); }
  static bool Equal(const std::string& a, std::string_view b) { return a == b; }
  static std::string Text(const std::string& k) { return k; }
};

// 32-bit keys: bucket by (key AND 0x7FFFFFFF).
struct IntKeyTraits {
  using Stored = std::int32_t;
  using Arg = std::int32_t;
  static constexpr bool kFaultWhenExhausted = true;
  static std::uint32_t Hash(std::int32_t k) { return static_cast<std::uint32_t>(k) & 0x7FFFFFFFu; }
  static bool Equal(std::int32_t a, std::int32_t b) { return a == b; }
  static std::string Text(std::int32_t k) { return std::to_string(k); }
};

// 64-bit keys: both halves folded together, sign bit cleared.
struct LongKeyTraits {
  using Stored = std::int64_t;
  using Arg = std::int64_t;
  static constexpr bool kFaultWhenExhausted = true;
  static std::uint32_t Hash(std::int64_t k) {
    auto u = static_cast<std::uint64_t>(k);
    return static_cast<std::uint32_t>(u ^ (u >> 32)) & 0x7FFFFFFFu;
  }
  static bool Equal(std::int64_t a, std::int64_t b) { return a == b; }
  static std::string Text(std::int64_t k) { return std::to_string(k); }
};

// A key that supplies its own hash and equality (and prints with ToString).
template <typename K>
concept LinkedKey = std::copy_constructible<K> && requires(const K& a, const K& b) {
  { a.Hash() } -> std::convertible_to<std::uint32_t>;
  { a.Equals(b) } -> std::convertible_to<bool>;
};

template <LinkedKey K>
struct LinkedKeyTraits {
  using Stored = K;
  using Arg = K;
  static constexpr bool kFaultWhenExhausted = false;
  static std::uint32_t Hash(const K& k) { return static_cast<std::uint32_t>(k.Hash()); }
  static bool Equal(const K& a, const K& b) { return a.Equals(b); }
  static std::string Text(const K& k) { return PlainText(k); }
};

}  // namespace ostrel
