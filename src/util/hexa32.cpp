#include "util/hexa32.h"

#include <algorithm>
#include <limits>

namespace ostrel::hexa32 {
namespace {

constexpr std::string_view kMinText = "z8000000000000";
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuv";

// Letters count from 10 in either case; every other character is the digit 0.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 0;
}

// The base-32 magnitude, or 0 as soon as it would exceed 2^63-1.
std::int64_t Magnitude(std::string_view digits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t v = 0;
  for (char c : digits) {
    int d = DigitValue(c);
    if (v > (kMax - d) / 32) return 0;
    v = v * 32 + d;
  }
  return v;
}

// A decimal with an optional sign, in the signed 32-bit range; otherwise 0.
std::int64_t Decimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
    if (v > 2147483648LL) return 0;  // stays well inside 64 bits
  }
  if (negative) v = -v;
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return 0;
  return v;
}

}  // namespace

std::int64_t ToLong32(std::string_view text) {
  if (text.empty()) return 0;
  switch (text[0]) {
    case 'x':
      return Magnitude(text.substr(1));
    case 'z':
      if (text == kMinText) return std::numeric_limits<std::int64_t>::min();
      return -Magnitude(text.substr(1));
    default:
      return Decimal(text);
  }
}

std::string ToString32(std::int64_t value) {
  if (value == std::numeric_limits<std::int64_t>::min()) return std::string(kMinText);
  std::uint64_t magnitude =
      value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
  std::string digits;
  do {
    digits.push_back(kDigits[magnitude % 32]);
    magnitude /= 32;
  } while (magnitude != 0);
  std::reverse(digits.begin(), digits.end());
  return (value < 0 ? "z" : "x") + digits;
}

}  // namespace ostrel::hexa32
