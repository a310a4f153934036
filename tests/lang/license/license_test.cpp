/*
 * Checks that Parse turns a license text into a project code and a secure key, and that Make is
 * its inverse. Parse reports no errors to its caller: unusable text gives code 0 and an empty key,
 * and a damaged key part still leaves the code readable. NewSecureKey supplies fresh keys that
 * must survive the same round trip.
 */
#include "lang/license/license.h"

#include <gtest/gtest.h>

#include <limits>

namespace ostrel::license {
namespace {

TEST(License, EmptyOrShortKeyGivesNoProject) {
  for (const char* key : {"", "-", "x0", "garbage", "-x1"}) {
    AccessKey k = Parse(key);
    EXPECT_EQ(k.Pcode, 0) << key;
    EXPECT_TRUE(k.SecureKey.empty()) << key;
  }
}

TEST(License, ParsesDecimalThenBlob) {
  // Bytes 01 05 | 03 01 02 03 | 00 00: project 5, key 01 02 03, padding ignored.
  AccessKey k = Parse("x218304106000");
  EXPECT_EQ(k.Pcode, 5);
  EXPECT_EQ(k.SecureKey, (Bytes{1, 2, 3}));
}

TEST(License, BlobRunningPastTheEndIsZeroFilled) {
  // 01 05 | 08 aa bb cc dd ee: an 8-byte key of which only five bytes are present.
  AccessKey k = Parse("x2188latspnfe");
  EXPECT_EQ(k.Pcode, 5);
  EXPECT_EQ(k.SecureKey, (Bytes{0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0, 0, 0}));
}

TEST(License, NegativeBlobLengthGivesEmptyKey) {
  // 01 05 | FE 80 00 00 00 | ...: a negative 32-bit length.
  AccessKey k = Parse("x21fug0000000");
  EXPECT_EQ(k.Pcode, 5);
  EXPECT_TRUE(k.SecureKey.empty());
}

TEST(License, MakeRoundTrips) {
  Bytes long_key(300);
  // The pattern wraps at 256, and 300 bytes are too many for a one-byte blob length, so this key
  // exercises the 16-bit form.
  for (std::size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const std::int64_t pcodes[] = {0,
                                 1,
                                 -1,
                                 5,
                                 1234567890123LL,
                                 std::numeric_limits<std::int64_t>::min(),
                                 std::numeric_limits<std::int64_t>::max()};
  const Bytes keys[] = {{}, Bytes(16, 0xFF), Bytes(24, 0x80), Bytes(32, 0), long_key};
  for (auto pcode : pcodes) {
    for (const auto& key : keys) {
      std::string text = Make(pcode, key);
      AccessKey k = Parse(text);
      EXPECT_EQ(k.Pcode, pcode) << text;
      EXPECT_EQ(k.SecureKey, key) << text;
    }
  }
}

TEST(License, NewSecureKey) {
  for (int bits : {128, 192, 256}) {
    auto a = NewSecureKey(bits);
    auto b = NewSecureKey(bits);
    ASSERT_TRUE(a.Ok());
    ASSERT_TRUE(b.Ok());
    EXPECT_EQ(a->size(), static_cast<std::size_t>(bits / 8));
    // Two keys of the same size must differ, which a fixed or repeated result would fail.
    EXPECT_NE(*a, *b);
    AccessKey k = Parse(Make(77, *a));
    EXPECT_EQ(k.SecureKey, *a);
  }
  // 64 and 512 are whole numbers of bytes and are still refused, so being divisible by eight is
  // not enough.
  for (int bits : {0, 64, 100, 512}) EXPECT_FALSE(NewSecureKey(bits).Ok()) << bits;
}

}  // namespace
}  // namespace ostrel::license
