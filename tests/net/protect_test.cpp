/*
 * Checks what the low two bits of a frame's code and the cypher level do to a pack's bytes on
 * sending and on arrival. The round-trip test hands the result of ProtectBody to UnprotectBody
 * with the same session cypher and expects the original bytes plus any zero padding. Other tests
 * call one side alone, for the cases where sending yields no value or the receiver reports another
 * fate.
 */
#include "net/protect.h"

#include <gtest/gtest.h>

#include "net/frame.h"

namespace ostrel::net {
namespace {

// Since 5 is odd, the values 1, 6, 11 and so on repeat only after 256 bytes, so shifted or swapped
// blocks show up in a comparison.
Bytes Pack(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 5 + 1);
  return out;
}

Bytes SessionKey(int level) { return Bytes(static_cast<std::size_t>(level / 8), 0x42); }

TEST(Protect, ModeIsTheLowTwoBits) {
  EXPECT_EQ(SendModeOf(0), SendMode::kPlain);
  EXPECT_EQ(SendModeOf(1), SendMode::kHide);
  EXPECT_EQ(SendModeOf(2), SendMode::kSecure);
  EXPECT_EQ(SendModeOf(3), SendMode::kPlain);
  EXPECT_EQ(SendModeOf(5), SendMode::kHide);
  EXPECT_EQ(SendModeOf(0xFE), SendMode::kSecure);
}

TEST(Protect, PadToUnit) {
  const struct {
    std::size_t in;
    int unit;
    std::size_t out;
  } cases[] = {{0, 16, 0}, {1, 16, 16}, {16, 16, 16}, {17, 24, 24}, {25, 24, 48}, {5, 0, 5}, {5, -8, 5}};
  for (const auto& c : cases) {
    Bytes b(c.in, 7);
    // Lengths round up to a multiple of the unit, 25 with 24 giving 48, while a unit of zero or
    // less changes nothing.
    PadToUnit(b, c.unit);
    ASSERT_EQ(b.size(), c.out) << c.in << "/" << c.unit;
    for (std::size_t i = c.in; i < c.out; ++i) EXPECT_EQ(b[i], 0);
  }
}

TEST(Protect, BodyShapesAtLevel128) {
  crypto::Cypher session(SessionKey(128), 0x11223344, 128);
  Bytes pack = Pack(37);
  auto secure = ProtectBody(2, pack, 128, &session);
  ASSERT_TRUE(secure.has_value());
  EXPECT_EQ(secure->size(), 48u);
  auto hidden = ProtectBody(1, pack, 128, &session);
  ASSERT_TRUE(hidden.has_value());
  EXPECT_EQ(hidden->size(), pack.size());
  EXPECT_NE(*hidden, pack);
  EXPECT_EQ(ProtectBody(0, pack, 128, &session), pack);
  EXPECT_EQ(ProtectBody(3, pack, 128, &session), pack);
}

TEST(Protect, LevelZeroSendsEveryModeAsItIs) {
  crypto::Cypher session(SessionKey(128), 0x11223344, 128);
  Bytes pack = Pack(37);
  for (std::uint8_t flag : {0, 1, 2}) {
    EXPECT_EQ(ProtectBody(flag, pack, 0, &session), pack);
    EXPECT_EQ(ProtectBody(flag, pack, 0, nullptr), pack);
    // Key 12345 against 999 still passes: level 0 skips the key comparison that ReceiverFates sees
    // at level 128.
    Unprotected got = UnprotectBody(flag, 12345, pack, 0, 999, &session);
    EXPECT_EQ(got.Fate, BodyFate::kPack);
    EXPECT_EQ(got.Body, pack);
  }
}

TEST(Protect, NoSessionCypherDropsHideAndSecure) {
  Bytes pack = Pack(10);
  // Without a cypher the sender gets no value rather than the plain bytes.
  EXPECT_FALSE(ProtectBody(1, pack, 128, nullptr).has_value());
  EXPECT_FALSE(ProtectBody(2, pack, 128, nullptr).has_value());
  EXPECT_EQ(ProtectBody(0, pack, 128, nullptr), pack);
}

TEST(Protect, ReceiverGetsThePackBack) {
  for (int level : {128, 192, 256}) {
    crypto::Cypher session(SessionKey(level), -7, level);
    for (std::uint8_t flag : {1, 2}) {
      for (std::size_t n : {0u, 1u, 23u, 48u, 1000u}) {
        Bytes pack = Pack(n);
        auto body = ProtectBody(flag, pack, level, &session);
        ASSERT_TRUE(body.has_value());
        Unprotected got = UnprotectBody(flag, 31, *body, level, 31, &session);
        ASSERT_EQ(got.Fate, BodyFate::kPack);
        Bytes expected = pack;
        if (flag == 2) {
          EXPECT_EQ(body->size() % session.PaddingUnit(), 0u);
          // At level 192 the length must be a multiple of 24 as well as of the cypher's own unit.
          EXPECT_EQ(body->size() % static_cast<std::size_t>(level / 8), 0u);
          expected.resize(body->size(), 0);  // the decoder ignores the trailing zeros
        }
        EXPECT_EQ(got.Body, expected) << level << "/" << int{flag} << "/" << n;
      }
    }
  }
}

TEST(Protect, ReceiverFates) {
  crypto::Cypher session(SessionKey(128), 0x01020304, 128);
  Bytes body = Pack(16);
  EXPECT_EQ(UnprotectBody(framecode::kTimeSync, 0, body, 128, 31, &session).Fate, BodyFate::kTimeSync);
  EXPECT_EQ(UnprotectBody(framecode::kTimeSync, 0, body, 128, 31, &session).Body, body);
  // The time sync above passed with key 0, so its code counts before the key does; here 30 against
  // 31 is refused.
  EXPECT_EQ(UnprotectBody(2, 30, body, 128, 31, &session).Fate, BodyFate::kWrongTransferKey);
  // Even with the right key, modes 0 and 3 are refused at level 128, although ProtectBody sends
  // both unchanged.
  EXPECT_EQ(UnprotectBody(0, 31, body, 128, 31, &session).Fate, BodyFate::kDiscarded);
  EXPECT_EQ(UnprotectBody(3, 31, body, 128, 31, &session).Fate, BodyFate::kDiscarded);
  // Without a session cypher a hidden or secure body is taken as it came.
  Unprotected raw = UnprotectBody(1, 31, body, 128, 31, nullptr);
  EXPECT_EQ(raw.Fate, BodyFate::kPack);
  EXPECT_EQ(raw.Body, body);
  // Only the low two bits choose the treatment.
  Unprotected hidden = UnprotectBody(5, 31, body, 128, 31, &session);
  Bytes expected = body;
  session.Hide(expected);
  EXPECT_EQ(hidden.Body, expected);
}

}  // namespace
}  // namespace ostrel::net
