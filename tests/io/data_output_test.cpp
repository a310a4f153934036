/*
 * Checks DataOutputX and DataInputX against each other and against byte sequences written out by
 * hand. The writer tests cover decimals, blobs, texts, arrays and fixed-width values; the reader
 * tests feed crafted bytes to reach the narrow forms, truncated input and refused lengths. Input
 * that ends too early reads as zeros, while a negative or oversized count throws a Fault.
 */
#include <gtest/gtest.h>

#include "io/data_input.h"
#include "io/data_output.h"
#include "util/fault.h"

namespace ostrel {
namespace {

struct DecimalCase {
  std::int64_t value;
  Bytes bytes;
};

// The lead byte counts the big-endian two's complement bytes after it, and the narrowest of 0, 1,
// 2, 3, 4, 5 or 8 is expected. The values sit at the limits: -8388608 still fits three bytes,
// 8388608 needs four, and 549755813888 is one past five signed bytes and goes straight to eight.
TEST(DataOutputX, DecimalLadder) {
  const DecimalCase cases[] = {
      {0, {0x00}},
      {-1, {0x01, 0xFF}},
      {127, {0x01, 0x7F}},
      {128, {0x02, 0x00, 0x80}},
      {-129, {0x02, 0xFF, 0x7F}},
      {8388608, {0x04, 0x00, 0x80, 0x00, 0x00}},
      {-8388608, {0x03, 0x80, 0x00, 0x00}},
      {2147483648LL, {0x05, 0x00, 0x80, 0x00, 0x00, 0x00}},
      {549755813888LL, {0x08, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
      {-549755813888LL, {0x05, 0x80, 0x00, 0x00, 0x00, 0x00}},
      {INT64_MIN, {0x08, 0x80, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    DataOutputX out;
    out.WriteDecimal(c.value);
    EXPECT_EQ(out.ToByteArray(), c.bytes) << c.value;
    // Reads the hand-written bytes, not the writer's output, so the same mistake in both
    // directions cannot cancel out.
    DataInputX in(c.bytes);
    EXPECT_EQ(in.ReadDecimal(), c.value) << c.value;
  }
}

TEST(DataInputX, DecimalLeadBytesWithoutOwnFormReadEightBytes) {
  for (std::uint8_t lead : {6, 7, 8, 200}) {
    // The eight bytes after the lead give 1 * 256 + 2 = 258; reading 0xAA next proves that exactly
    // nine bytes were consumed.
    Bytes b = {lead, 0, 0, 0, 0, 0, 0, 1, 2, 0xAA};
    DataInputX in(b);
    EXPECT_EQ(in.ReadDecimal(), 258) << int(lead);
    EXPECT_EQ(in.ReadByte(), 0xAA);
  }
}

TEST(DataOutputX, BlobLengthPrefixes) {
  struct Case {
    std::size_t len;
    Bytes prefix;
  };
  // 253 is the last length held in the prefix byte itself, because 0xFE and 0xFF announce a 32-bit
  // and a 16-bit length; 254 therefore becomes FF 00 FE.
  const Case cases[] = {
      {0, {0x00}},
      {253, {0xFD}},
      {254, {0xFF, 0x00, 0xFE}},
      {65535, {0xFF, 0xFF, 0xFF}},
      {65536, {0xFE, 0x00, 0x01, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    Bytes data(c.len, 0x5A);
    DataOutputX out;
    out.WriteBlob(data);
    Bytes got = out.ToByteArray();
    ASSERT_EQ(got.size(), c.prefix.size() + c.len) << c.len;
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(c.prefix.size())), c.prefix) << c.len;
    DataInputX in(got);
    EXPECT_EQ(in.ReadBlob(), data) << c.len;
  }
}

TEST(DataOutputX, TextsAndArrays) {
  DataOutputX out;
  out.WriteText("").WriteText("a").WriteIntArray({}).WriteTextArray({"x", ""}).WriteLongArray({-2});
  EXPECT_EQ(out.ToByteArray(), (Bytes{0x00, 0x01, 0x61, 0x00, 0x00, 0x00, 0x02, 0x01, 0x78, 0x00, 0x00, 0x01,
                                      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}));
  Bytes b = out.ToByteArray();
  DataInputX in(b);
  EXPECT_EQ(in.ReadText(), "");
  EXPECT_EQ(in.ReadText(), "a");
  EXPECT_TRUE(in.ReadIntArray().empty());
  EXPECT_EQ(in.ReadTextArray(), (std::vector<std::string>{"x", ""}));
  EXPECT_EQ(in.ReadLongArray(), (std::vector<std::int64_t>{-2}));
}

TEST(DataOutputX, FixedWidthRoundTrip) {
  DataOutputX out;
  out.WriteByte(0xAB).WriteBool(true).WriteShort(-2).WriteInt(-123456).WriteLong(INT64_MAX).WriteFloat(1.5f)
      .WriteDouble(-0.25);
  Bytes b = out.ToByteArray();
  EXPECT_EQ(out.Size(), 1 + 1 + 2 + 4 + 8 + 4 + 8);
  DataInputX in(b);
  EXPECT_EQ(in.ReadByte(), 0xAB);
  EXPECT_TRUE(in.ReadBool());
  EXPECT_EQ(in.ReadShort(), -2);
  EXPECT_EQ(in.ReadInt(), -123456);
  EXPECT_EQ(in.ReadLong(), INT64_MAX);
  EXPECT_EQ(in.ReadFloat(), 1.5f);
  EXPECT_EQ(in.ReadDouble(), -0.25);
  EXPECT_EQ(in.Offset(), 28);
}

TEST(DataInputX, NarrowFormsAndLittleEndian) {
  Bytes b = {0xFF, 0xFF, 0xFE, 0x80, 0, 0, 0, 1, 0x01, 0x02, 0x03, 0x84, 0xFF, 0xFF};
  DataInputX in(b);
  // FF FF FE is sign-extended from 24 bits to -2, and 80 00 00 00 01 from 40 bits to -2^39 + 1.
  EXPECT_EQ(in.ReadInt3(), -2);
  EXPECT_EQ(in.ReadLong5(), -549755813887LL);
  EXPECT_EQ(in.ReadUintLittle(), 0x84030201u);
  EXPECT_EQ(in.ReadUnsignedShort(), 0xFFFF);
  Bytes l = {0x01, 0x02, 0x03, 0x84};
  DataInputX in2(l);
  EXPECT_EQ(in2.ReadIntLittle(), static_cast<std::int32_t>(0x84030201u));
}

TEST(DataInputX, ReadingPastTheEndGivesZeros) {
  Bytes two = {0x12, 0x34};
  DataInputX in(two);
  EXPECT_EQ(in.ReadInt(), 0x12340000);
  EXPECT_EQ(in.ReadInt(), 0);
  EXPECT_EQ(in.ReadText(), "");
  EXPECT_TRUE(in.ReadLongArray().empty());
  EXPECT_FALSE(in.ReadBool());
  EXPECT_EQ(in.ReadDouble(), 0.0);
  // The offset moves on by the full width even where no bytes are left: the empty text costs its
  // length byte, the empty array its two count bytes, 20 in all.
  EXPECT_EQ(in.Offset(), 4 + 4 + 1 + 2 + 1 + 8);

  Bytes bool2 = {0x02};
  DataInputX b2(bool2);
  EXPECT_FALSE(b2.ReadBool());

  Bytes short_blob = {0x05, 'a', 'b'};
  DataInputX sb(short_blob);
  EXPECT_EQ(sb.ReadBlob(), (Bytes{'a', 'b', 0, 0, 0}));
}

TEST(DataInputX, BoundedConstructorsRefuseOversizedAndNegativeCounts) {
  // At one, four and eight bytes an element, 20971521, 5242881 and 2621441 elements each come just
  // past 20971520 bytes.
  EXPECT_THROW(NewByteArray(20971521), Fault);
  EXPECT_NO_THROW(NewByteArray(0));
  EXPECT_THROW(NewByteArray(-1), Fault);
  EXPECT_THROW(NewStringArray(10241), Fault);
  EXPECT_THROW(NewInt32Array(5242881), Fault);
  EXPECT_THROW(NewInt64Array(2621441), Fault);
  try {
    NewByteArray(20971521);
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "ILLEGAL MEMORY SIZE REQUEST 20971521");
  }
  Bytes negative_count = {0xFF, 0xFE};
  DataInputX in(negative_count);
  EXPECT_THROW(in.ReadIntArray(), Fault);
  Bytes too_many_texts = {0x7F, 0xFF};
  DataInputX in2(too_many_texts);
  EXPECT_THROW(in2.ReadTextArray(), Fault);
  // A declared length of 2147483647 is refused, whereas the short blob of length 5 above is filled
  // up with zeros.
  Bytes huge_blob = {0xFE, 0x7F, 0xFF, 0xFF, 0xFF};
  DataInputX in3(huge_blob);
  EXPECT_THROW(in3.ReadBlob(), Fault);
}

TEST(Bytes, DoubleConversions) {
  Bytes b = ToBytesDouble(2.5);
  EXPECT_EQ(b, (Bytes{0x40, 0x04, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ToDouble(b, 0), 2.5);
  EXPECT_EQ(ToLong(Bytes{0, 0, 0, 0, 0, 0, 1, 0}, 0), 256);
}

}  // namespace
}  // namespace ostrel
