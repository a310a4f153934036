/*
 * Checks the conversion of IPv4 addresses between integers, bytes and text, where bad input yields
 * zeros and no fault.
 */
#include "util/ip_util.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(IpUtil, ToStringFrInt) {
  // The highest byte comes first: 167772161 is 10 * 2^24 + 1.
  EXPECT_EQ(iputil::ToStringFrInt(167772161), "10.0.0.1");
  EXPECT_EQ(iputil::ToStringFrInt(-1), "255.255.255.255");
  EXPECT_EQ(iputil::ToStringFrInt(0), "0.0.0.0");
}

TEST(IpUtil, ToString) {
  EXPECT_EQ(iputil::ToString(Bytes{192, 168, 0, 10}), "192.168.0.10");
  // Bytes after the fourth are ignored, but fewer than four give the zero address.
  EXPECT_EQ(iputil::ToString(Bytes{1, 2, 3, 4, 5}), "1.2.3.4");
  EXPECT_EQ(iputil::ToString(Bytes{}), "0.0.0.0");
  EXPECT_EQ(iputil::ToString(Bytes{1, 2}), "0.0.0.0");
}

TEST(IpUtil, ToBytes) {
  struct Case {
    const char* text;
    Bytes want;
  };
  // Without exactly four parts the whole result is zero; a part that cannot be read zeroes only
  // its own byte. Numbers are cut to eight bits, so 300 becomes 44 and -1 becomes 255.
  const Case cases[] = {
      {"10.0.0.1", {10, 0, 0, 1}}, {"300.1.2.3", {44, 1, 2, 3}}, {"1.2.3", {0, 0, 0, 0}},
      {"1.2.3.4.5", {0, 0, 0, 0}}, {"a.2.3.4", {0, 2, 3, 4}},    {"-1.+2..4", {255, 2, 0, 4}},
      {"", {0, 0, 0, 0}},          {"1.2.3.4x", {1, 2, 3, 0}},   {"99999999999999999999.1.1.1", {0, 1, 1, 1}},
  };
  for (const auto& c : cases) EXPECT_EQ(iputil::ToBytes(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace ostrel
