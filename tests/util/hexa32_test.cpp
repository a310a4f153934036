/*
 * Checks the text form of 64-bit numbers in both directions: x marks a base-32 value, z a negated
 * one, and text without either is read as decimal. Malformed decimal text and overflow give 0
 * instead of a fault.
 */
#include "util/hexa32.h"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel::hexa32 {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Each digit adds five bits, so x1f is 1 * 32 + 15 = 47. A 7 and twelve v digits fill 63 bits,
// which is the largest value; z can go one further, to 2^63. Decimal text is held to the 32-bit
// range, so 2147483648 already gives 0.
TEST(Hexa32, ToLong32Forms) {
  const struct {
    const char* text;
    std::int64_t value;
  } cases[] = {
      {"", 0},
      {"x", 0},
      {"z", 0},
      {"xa", 10},
      {"xv", 31},
      {"xw", 32},   // the digit is not compared with the base
      {"xA", 10},   // upper-case letters count like lower-case ones
      {"x1!", 32},  // any other character is the digit 0
      {"x10", 32},
      {"x1f", 47},
      {"x1v", 63},
      {"z1f", -47},
      {"z1", -1},
      {"x7vvvvvvvvvvvv", kMax},
      {"x8000000000000", 0},  // 2^63 overflows
      {"xzzzzzzzzzzzzzzzzzzzzzz", 0},
      {"z8000000000000", kMin},
      {"z7vvvvvvvvvvvv", -kMax},
      {"z80000000000000", 0},
      {"123", 123},
      {"-5", -5},
      {"+5", 5},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483648LL},
      {"2147483648", 0},
      {"-2147483649", 0},
      {"99999999999999999999999", 0},
      {"12a", 0},
      {"-", 0},
      {" 1", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ToLong32(c.text), c.value) << '"' << c.text << '"';
}

// The minimum is the delicate value, since its magnitude does not fit in a positive int64 and yet
// must survive the round trip.
TEST(Hexa32, ToString32GivesTheValueBack) {
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{1}, std::int64_t{-1}, std::int64_t{31},
                         std::int64_t{32}, std::int64_t{-63}, kMax, kMin, kMin + 1,
                         std::int64_t{0x0105030102030000}, std::int64_t{-0x123456789abcdef}}) {
    std::string text = ToString32(v);
    EXPECT_TRUE(text[0] == 'x' || text[0] == 'z') << text;
    EXPECT_EQ(text.find_first_not_of("xz0123456789abcdefghijklmnopqrstuv"), std::string::npos) << text;
    EXPECT_EQ(ToLong32(text), v) << text;
  }
  EXPECT_EQ(ToString32(63), "x1v");
  EXPECT_EQ(ToString32(-63), "z1v");
  EXPECT_EQ(ToString32(kMin), "z8000000000000");
}

}  // namespace
}  // namespace ostrel::hexa32
