/*
 * Checks both halves of the handshake byte by byte: the hello the agent sends and the key reply it
 * gets back. The hello announces the cypher level in its header, so a server can build the
 * matching cypher before it deciphers the inner text. The reply is read in two steps, first the
 * header with its length and identity checks, then the body with the session keys. Round trips use
 * the server-side functions as the other end, and forged frames cover what must be refused.
 */
#include "net/handshake.h"

#include <gtest/gtest.h>

#include "io/data_output.h"

namespace ostrel::net {
namespace {

// Makes a repeatable key with differing bytes: Key(16, 1) is 1, 4, 7 and so on up to 46. Values
// past 255 would wrap.
Bytes Key(std::size_t n, std::uint8_t from) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(from + i * 3);
  return out;
}

// Does no range check: `off + len` must not go past the end of `b`.
Bytes Slice(const Bytes& b, std::size_t off, std::size_t len) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(off),
               b.begin() + static_cast<std::ptrdiff_t>(off + len));
}

TEST(Hello, FrameAtLevel128) {
  crypto::Cypher access(Key(16, 1), 0, 128);
  Bytes frame = keyReset({128, 5, 7, "web-01", 0x0A010203}, &access);
  const Bytes head = {0x01, 0xFF, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 7, 0, 0, 0, 0};
  EXPECT_EQ(Slice(frame, 0, 18), head);
  Bytes inner = WriteInnerHello("web-01", 0x0A010203);
  // Enciphering the inner hello a second time must give the bytes already in the frame, so this
  // comparison relies on equal input giving equal output.
  Bytes enciphered = access.Encrypt(inner);
  auto len = static_cast<std::uint32_t>(enciphered.size());
  // Only the lowest length byte is filled in, which holds as long as the enciphered hello is
  // shorter than 256 bytes.
  EXPECT_EQ(Slice(frame, 18, 4), (Bytes{0, 0, 0, static_cast<std::uint8_t>(len)}));
  EXPECT_EQ(Slice(frame, 22, frame.size() - 22), enciphered);
  // Text "HELLO", text "web-01", int address.
  const Bytes expected_inner = {5, 'H', 'E', 'L', 'L', 'O', 6, 'w', 'e', 'b', '-', '0', '1', 0x0A, 1, 2, 3};
  EXPECT_EQ(inner, expected_inner);
}

TEST(Hello, CodeAndTransferKeyFieldByLevel) {
  // Level 128 has its own code and leaves the field zero. Other nonzero levels put 1 in the first
  // byte and level/8 in the second: 256/8 = 32 is 0x20 and 192/8 = 24 is 0x18. Level 0 shares the
  // code 0xFD but keeps the field zero.
  const struct {
    int level;
    std::uint8_t code;
    Bytes field;
  } cases[] = {
      {128, 0xFF, {0, 0, 0, 0}}, {256, 0xFD, {0x01, 0x20, 0, 0}},  {192, 0xFD, {0x01, 0x18, 0, 0}},
      {0, 0xFD, {0, 0, 0, 0}},   {2048, 0xFD, {0x01, 0x00, 0, 0}},  // level/8 taken modulo 256
  };
  // One cypher serves all levels here, because only the header and the unenciphered level 0 body
  // are looked at.
  crypto::Cypher access(Key(32, 1), 0, 256);
  for (const auto& c : cases) {
    Bytes frame = keyReset({c.level, 5, 7, "a", 1}, &access);
    EXPECT_EQ(frame[1], c.code) << c.level;
    EXPECT_EQ(Slice(frame, 14, 4), c.field) << c.level;
    EXPECT_EQ(HelloCode(c.level), c.code);
  }
  // Level 0: the inner hello goes as it is.
  Bytes plain = keyReset({0, 5, 7, "a", 1}, &access);
  EXPECT_EQ(Slice(plain, 22, plain.size() - 22), WriteInnerHello("a", 1));
}

TEST(Hello, ServerReadsWhatTheAgentWrote) {
  for (int level : {0, 128, 192, 256}) {
    crypto::Cypher agent_side(Key(32, 9), 0, level);
    Bytes wire = keyReset({level, -42, 99, "host name", -1062731519}, &agent_side);
    auto frame = DecodeFrame(wire);
    ASSERT_TRUE(frame.Ok());
    // Order matters on the server side: the level comes from the clear header, and only then can
    // the cypher for the body be made.
    auto announced = HelloCypherLevel(frame->Header.Code, frame->Header.TransferKey);
    ASSERT_TRUE(announced.has_value());
    EXPECT_EQ(*announced, level);
    crypto::Cypher server_side(Key(32, 9), 0, *announced);
    auto hello = ParseHello(*frame, &server_side);
    ASSERT_TRUE(hello.Ok()) << level << ": " << hello.Err().Message();
    EXPECT_EQ(hello->CypherLevel, level);
    EXPECT_EQ(hello->Pcode, -42);
    EXPECT_EQ(hello->Oid, 99);
    EXPECT_EQ(hello->Oname, "host name");
    // The address travels as a signed 32-bit number, so one with its top bit set is negative and
    // must come back unchanged.
    EXPECT_EQ(hello->Ip, -1062731519);
  }
}

TEST(Hello, ServerRefusesOtherFrames) {
  crypto::Cypher wrong_key(Key(16, 200), 0, 128);
  crypto::Cypher right_key(Key(16, 1), 0, 128);
  auto frame = DecodeFrame(keyReset({128, 5, 7, "a", 1}, &right_key));
  ASSERT_TRUE(frame.Ok());
  EXPECT_FALSE(ParseHello(*frame, &wrong_key).Ok());
  // The key is the right one for the next call, so the changed code alone has to cause the
  // refusal.
  frame->Header.Code = 2;
  EXPECT_FALSE(ParseHello(*frame, &right_key).Ok());
  // Each value differs in one byte from 0x01200000, the field for level 256: first the leading 1,
  // then the last byte, which must be zero.
  EXPECT_FALSE(HelloCypherLevel(0xFD, 0x02200000).has_value());
  EXPECT_FALSE(HelloCypherLevel(0xFD, 0x01200001).has_value());
}

// A reply as a server would send it, with the body length field forced.
Bytes Reply(std::int64_t pcode, std::int32_t oid, std::int32_t length, std::size_t body_bytes) {
  // `body_bytes` is what is really there and `length` is what the header claims; the table below
  // sets them apart to forge bad replies.
  Bytes wire = EncodeFrame(0, pcode, oid, 0, Bytes(body_bytes, 0x5A));
  auto u = static_cast<std::uint32_t>(length);
  for (int i = 0; i < 4; ++i)
    wire[18 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (24 - 8 * i));
  return wire;
}

TEST(KeyReset, ReplyChecks) {
  // The body limit is 1024 inclusive. A negative length counts as too long, and 21 bytes is one
  // short of a header.
  const struct {
    const char* name;
    Bytes wire;
    KeyResetStatus status;
    std::size_t body;
  } cases[] = {
      {"ok", Reply(5, 7, 40, 40), KeyResetStatus::kOk, 40},
      {"1024 accepted", Reply(5, 7, 1024, 1024), KeyResetStatus::kOk, 1024},
      {"empty body", Reply(5, 7, 0, 0), KeyResetStatus::kOk, 0},
      {"1025 refused", Reply(5, 7, 1025, 1025), KeyResetStatus::kBodyTooLong, 0},
      {"negative refused", Reply(5, 7, -1, 0), KeyResetStatus::kBodyTooLong, 0},
      {"short header", Bytes(21, 0), KeyResetStatus::kHeaderNotReceived, 0},
      {"nothing", Bytes{}, KeyResetStatus::kHeaderNotReceived, 0},
      {"short body", Reply(5, 7, 40, 39), KeyResetStatus::kBodyNotReceived, 0},
      {"other project", Reply(6, 7, 40, 40), KeyResetStatus::kOtherAgent, 0},
      {"other agent", Reply(5, 8, 40, 40), KeyResetStatus::kOtherAgent, 0},
  };
  for (const auto& c : cases) {
    KeyResetReply r = readKeyResetEx(c.wire, 5, 7);
    EXPECT_EQ(r.Status, c.status) << c.name;
    // A refused reply never hands out part of a body; the size is 0 for every status but kOk.
    EXPECT_EQ(r.Body.size(), c.body) << c.name;
    // Err is set only when bytes could not be read. Replies that were read but refused are told
    // apart by their status alone.
    bool read_failed =
        c.status == KeyResetStatus::kHeaderNotReceived || c.status == KeyResetStatus::kBodyNotReceived;
    EXPECT_EQ(static_cast<bool>(r.Err), read_failed) << c.name;
  }
  EXPECT_EQ(KeyResetLogText(KeyResetStatus::kHeaderNotReceived), "Error KRE197");
  EXPECT_EQ(KeyResetLogText(KeyResetStatus::kBodyTooLong), "Error KRE209");
  EXPECT_EQ(KeyResetLogText(KeyResetStatus::kBodyNotReceived), "error KRE216");
  // A reply for another agent has no log text, so a caller gets an empty string for that status.
  EXPECT_EQ(KeyResetLogText(KeyResetStatus::kOtherAgent), "");
}

TEST(KeyReset, ReaderStopsBeforeAnOversizedBody) {
  // Claims a body of 1 << 30 bytes but carries none, so `wire` is exactly the header the reader
  // asks for first.
  Bytes wire = Reply(5, 7, 1 << 30, 0);
  std::vector<std::size_t> asked;
  ReadExactly read = [&](std::size_t n) -> Result<Bytes> {
    asked.push_back(n);
    if (n == kFrameHeaderSize) return wire;
    return Error("must not be asked");
  };
  EXPECT_EQ(readKeyResetEx(read, 5, 7).Status, KeyResetStatus::kBodyTooLong);
  // The list of requested sizes proves that the length was refused before any attempt to read the
  // body.
  EXPECT_EQ(asked, std::vector<std::size_t>{kFrameHeaderSize});

  ReadExactly failing = [](std::size_t) -> Result<Bytes> { return Error("i/o timeout"); };
  KeyResetReply r = readKeyResetEx(failing, 5, 7);
  EXPECT_EQ(r.Status, KeyResetStatus::kHeaderNotReceived);
  // The reader's own error is passed on, so the cause is still known beside the status.
  EXPECT_EQ(r.Err.Message(), "i/o timeout");
}

TEST(KeyReset, KeysRoundTripAtEachLevel) {
  for (int level : {0, 128, 192, 256}) {
    // The key length follows the level, for example 192 / 8 = 24 bytes. Level 0 would give an
    // empty key, so 16 bytes are used there.
    crypto::Cypher access(Key(level ? level / 8 : 16, 3), 0, level);
    SessionKeys keys{-123456, Key(static_cast<std::size_t>(level ? level / 8 : 16), 77), 0x0BADF00D,
                     0x0A000001};
    Bytes wire = MakeKeyResetReply(5, 7, keys, level, &access);
    KeyResetReply r = readKeyResetEx(wire, 5, 7);
    ASSERT_EQ(r.Status, KeyResetStatus::kOk) << level;
    // An enciphered body is padded to whole blocks; at level 0 the body is sent as it is and may
    // have any length.
    if (level > 0) {
      EXPECT_EQ(r.Body.size() % access.PaddingUnit(), 0u) << level;
    }
    // Level and access cypher must be those the reply was made with, since the body itself is
    // deciphered with them.
    auto got = ReadKeyResetBody(r.Body, level, &access);
    ASSERT_TRUE(got.Ok()) << level;
    EXPECT_EQ(got->TransferKey, keys.TransferKey) << level;
    EXPECT_EQ(got->SecureKey, keys.SecureKey) << level;
    EXPECT_EQ(got->HideKey, keys.HideKey) << level;
    EXPECT_EQ(got->PublicIp, keys.PublicIp) << level;
  }
}

TEST(KeyReset, ShortOrOddBodies) {
  // Too short: what is missing reads as zeros.
  auto keys = ReadKeyResetBody(Bytes{0, 0, 0, 9}, 0, nullptr);
  // Level 0 needs no cypher, so null is passed and the bytes are parsed as they stand: four for
  // the transfer key, then a length and the session key, then the hide key and public address.
  ASSERT_TRUE(keys.Ok());
  EXPECT_EQ(keys->TransferKey, 9);
  EXPECT_TRUE(keys->SecureKey.empty());
  EXPECT_EQ(keys->HideKey, 0);
  EXPECT_EQ(keys->PublicIp, 0);
  // A session key announced longer than the body: only the bytes present.
  keys = ReadKeyResetBody(Bytes{0, 0, 0, 1, 16, 0xAA, 0xBB}, 0, nullptr);
  ASSERT_TRUE(keys.Ok());
  // The length byte says 16 but two bytes follow, and the key becomes those two instead of being
  // filled up with zeros.
  EXPECT_EQ(keys->SecureKey, (Bytes{0xAA, 0xBB}));
  // A 32-bit length of two billion allocates nothing.
  keys = ReadKeyResetBody(Bytes{0, 0, 0, 1, 254, 0x7F, 0xFF, 0xFF, 0xFF, 1}, 0, nullptr);
  ASSERT_TRUE(keys.Ok());
  // 254 announces a 32-bit length, here 0x7FFFFFFF. One byte is left after it, so the key is that
  // single byte.
  EXPECT_EQ(keys->SecureKey, (Bytes{1}));
  // A negative one fails.
  EXPECT_FALSE(ReadKeyResetBody(Bytes{0, 0, 0, 1, 254, 0xFF, 0xFF, 0xFF, 0xFF}, 0, nullptr).Ok());
}

}  // namespace
}  // namespace ostrel::net
