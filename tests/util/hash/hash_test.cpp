/*
 * Compares the CRC-based hashes with known values and with plain table loops, and checks how an
 * address is turned into a 64-bit number.
 */
#include "util/hash/hash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "util/hash/crc_table.h"

namespace ostrel {
namespace {

Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Hash, TableIsTheReflectedCrc32Table) {
  EXPECT_EQ(kCrcTable[1], 0x77073096u);
  EXPECT_EQ(kCrcTable[255], 0x2D02EF8Du);
}

TEST(Hash, KnownTexts) {
  struct Case {
    std::string text;
    std::int32_t hash;
    std::int64_t hash64;
  };
  // Hash is the standard CRC-32 read as a signed number: 0xCBF43926 for 123456789 comes out as
  // -873187034. Hash64 is a different value, not a widened Hash.
  const Case cases[] = {
      {"", 0, 0},
      {"abc", 891568578, static_cast<std::int64_t>(0xFFFFFF00CADBBEC2ull)},
      {"123456789", -873187034, static_cast<std::int64_t>(0xFFFFFFFFF22931C4ull)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HashStr(c.text), c.hash) << c.text;
    EXPECT_EQ(Hash(B(c.text)), c.hash) << c.text;
    EXPECT_EQ(Hash64(B(c.text)), c.hash64) << c.text;
  }
}

// The library CRC and the four-byte hand-over in Hash64 must agree with the
// plain table loop at every length, especially around the first four bytes.
TEST(Hash, FastFormsMatchTheTableLoop) {
  // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
  std::mt19937 rng(7);
  for (std::size_t len = 0; len < 300; ++len) {
    Bytes b(len);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(Hash(b), HashByTable(b.data(), b.size())) << len;
    ASSERT_EQ(Hash64(b), Hash64ByTable(b.data(), b.size())) << len;
  }
}

TEST(HashAddr, ByLength) {
  EXPECT_EQ(HashAddr(Bytes{10, 0, 0, 1}), 28147498006609921LL);
  EXPECT_EQ(HashAddr(Bytes{192, 168, 0, 1}), 1129398825594650625LL);  // x is negative
  EXPECT_EQ(HashAddr(Bytes{0x80, 0, 0, 0}), 4611686018427387904LL);   // INT32_MIN squared
  EXPECT_EQ(HashAddr(Bytes{0, 0, 0, 0, 0, 0, 0, 1}), 1);
  EXPECT_EQ(HashAddr(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}), -2);
  Bytes v6 = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x1a, 0x2b, 0xff, 0xfe, 0x3c, 0x4d, 0x5e};
  EXPECT_EQ(HashAddr(v6), static_cast<std::int64_t>(Hash(v6)));
  EXPECT_EQ(HashAddr(Bytes{}), 0);
}

}  // namespace
}  // namespace ostrel
