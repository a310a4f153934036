// Three-way comparisons shared by the value types.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>

namespace ostrel {

// -1, 0 or 1; unordered floats (NaN) compare as 0.
template <typename T>
int CompareNumbers(const T& a, const T& b) {
  if (a < b) return -1;
  if (b < a) return 1;
  return 0;
}

inline int CompareTexts(std::string_view a, std::string_view b) {
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A count difference as an int (clamped; counts never come near the limits).
inline int CompareCounts(std::int64_t a, std::int64_t b) {
  return static_cast<int>(std::clamp<std::int64_t>(a - b, INT_MIN, INT_MAX));
}

// Element by element: the first unequal element decides with -1 or 1; when one
// is a prefix of the other, the first length minus the second.
template <typename Seq, typename Cmp>
int CompareSequences(const Seq& a, const Seq& b, Cmp cmp) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int c = cmp(a[i], b[i]);
    if (c != 0) return c > 0 ? 1 : -1;
  }
  return CompareCounts(static_cast<std::int64_t>(a.size()), static_cast<std::int64_t>(b.size()));
}

template <typename Seq>
int CompareSequences(const Seq& a, const Seq& b) {
  return CompareSequences(a, b, [](const auto& x, const auto& y) { return CompareNumbers(x, y); });
}

}  // namespace ostrel
