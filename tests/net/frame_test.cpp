/*
 * Pins down the byte layout of a frame and the limits the decoder keeps. A frame is a 22-byte
 * big-endian header, made of lead, code, project code, agent id, transfer key and body length,
 * followed by the body. The tests encode known values, decode them again, and then forge the
 * length field to see which inputs are refused and with what message. The time-sync bodies, which
 * are plain 64-bit numbers, are checked on their own at the end.
 */
#include "net/frame.h"

#include <gtest/gtest.h>

namespace ostrel::net {
namespace {

TEST(Frame, EncodeLaysOutTheHeader) {
  Bytes frame = EncodeFrame(0x02, -2, 0x01020304, -559038737 /* 0xDEADBEEF */, Bytes{0xAA, 0xBB, 0xCC});
  const Bytes expected = {0x01, 0x02,                                      // lead, code
                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,  // project code
                          0x01, 0x02, 0x03, 0x04,                          // agent id
                          0xDE, 0xAD, 0xBE, 0xEF,                          // transfer key
                          0x00, 0x00, 0x00, 0x03,                          // body length
                          0xAA, 0xBB, 0xCC};
  EXPECT_EQ(frame, expected);
  // The header alone is 1 + 1 + 8 + 4 + 4 + 4 = 22 bytes; with all fields zero, only the lead byte
  // is set.
  Bytes empty(22, 0);
  empty[0] = 1;
  EXPECT_EQ(EncodeFrame(0, 0, 0, 0, Bytes{}), empty);
}

TEST(Frame, DecodeGivesTheFieldsBack) {
  Bytes body(300);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
  // The smallest values of the signed fields and a code above 127 show that no sign is lost or
  // added on the way.
  Bytes wire = EncodeFrame(0xFE, INT64_MIN, -7, INT32_MIN, body);
  wire[0] = 9;           // the lead byte is not checked on reading
  wire.push_back(0x55);  // the start of the next frame
  auto frame = DecodeFrame(wire);
  ASSERT_TRUE(frame.Ok()) << frame.Err().Message();
  EXPECT_EQ(frame->Header.Lead, 9);
  EXPECT_EQ(frame->Header.Code, 0xFE);
  EXPECT_EQ(frame->Header.Pcode, INT64_MIN);
  EXPECT_EQ(frame->Header.Oid, -7);
  EXPECT_EQ(frame->Header.TransferKey, INT32_MIN);
  EXPECT_EQ(frame->Header.Length, 300);
  EXPECT_EQ(frame->Body, body);
  // The size covers header and body, 22 + 300 = 322, and leaves out the extra byte, so a reader
  // can find where the next frame starts.
  EXPECT_EQ(FrameSize(*frame), wire.size() - 1);
}

TEST(Frame, DecodeRefusesBadLengthsAndShortInput) {
  // Overwrites the length at bytes 18 to 21 after encoding, so the announced length can differ
  // from the bytes that really follow.
  auto with_length = [](std::int32_t n, std::size_t body_bytes) {
    Bytes wire = EncodeFrame(1, 5, 7, 0, Bytes(body_bytes, 0x11));
    auto u = static_cast<std::uint32_t>(n);
    wire[18] = static_cast<std::uint8_t>(u >> 24);
    wire[19] = static_cast<std::uint8_t>(u >> 16);
    wire[20] = static_cast<std::uint8_t>(u >> 8);
    wire[21] = static_cast<std::uint8_t>(u);
    return wire;
  };
  // The length is judged before the body is read: one above the limit with only 16 bytes present
  // gives the limit error, not EOF. A length equal to the limit is accepted.
  const struct {
    Bytes wire;
    std::int32_t max;
    const char* error;  // empty: accepted
  } cases[] = {
      {Bytes(21, 1), kMaxFrameBody, "EOF"},
      {with_length(-1, 0), kMaxFrameBody, "ReadIntBytesLimit max reached "},
      {with_length(INT32_MIN, 0), kMaxFrameBody, "ReadIntBytesLimit max reached "},
      {with_length(kMaxFrameBody + 1, 16), kMaxFrameBody, "ReadIntBytesLimit max reached "},
      {with_length(101, 101), 100, "ReadIntBytesLimit max reached "},
      {with_length(100, 100), 100, ""},
      {with_length(10, 9), kMaxFrameBody, "EOF"},
      {with_length(0, 0), kMaxFrameBody, ""},
      {with_length(kMaxFrameBody, kMaxFrameBody), kMaxFrameBody, ""},
  };
  for (const auto& c : cases) {
    auto frame = DecodeFrame(c.wire, c.max);
    std::string what = std::string(c.error) + " / " + std::to_string(c.wire.size());
    if (*c.error == '\0') {
      EXPECT_TRUE(frame.Ok()) << what << ": " << frame.Err().Message();
    } else {
      ASSERT_FALSE(frame.Ok()) << what;
      EXPECT_EQ(frame.Err().Message(), c.error);
    }
  }
}

TEST(Frame, TimeSyncBodies) {
  EXPECT_EQ(TimeSyncRequestBody(0x0102030405060708), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(ReadTimeSyncRequest(TimeSyncRequestBody(-3)), -3);
  // The first number fills bytes 0 to 7 and the second bytes 8 to 15; the reader returns the
  // second. Eight bytes of 0xFF therefore read as 0, since the second number is absent.
  Bytes reply = TimeSyncReplyBody(11, 1700000000000);
  EXPECT_EQ(reply.size(), 16u);
  EXPECT_EQ(ReadTimeSyncReply(reply), 1700000000000);
  // A short reply reads as zeros beyond its end.
  EXPECT_EQ(ReadTimeSyncReply(Bytes(8, 0xFF)), 0);
}

}  // namespace
}  // namespace ostrel::net
