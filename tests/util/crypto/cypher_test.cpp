/*
 * Pins down the byte-level behaviour of an AES wrapper at 128, 192 and 256 bits, and of a separate
 * four-byte XOR. Encrypt zero-pads its input to a unit that depends on the level and enciphers
 * each 16-byte block on its own; Decrypt gives back the padded length. Hide works in place and
 * needs no usable cipher, though level 0 switches it off too. Small helpers build keys and data,
 * and a log capture shows what the wrapper reports.
 */
#include "util/crypto/cypher.h"

#include <gtest/gtest.h>

#include <string>

#include "util/log_capture.h"

namespace ostrel::crypto {
namespace {

// Reads two digits per byte. An odd last digit is dropped, and std::stoi throws if a pair does not
// start with a hex digit.
Bytes Hex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Gives the bytes from, from + 1 and so on, wrapping to 0 after 255.
Bytes Counting(std::size_t n, std::uint8_t from = 0) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(from + i);
  return out;
}

// The range is not checked, so off + len must not exceed b.size().
Bytes Slice(const Bytes& b, std::size_t off, std::size_t len) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(off),
               b.begin() + static_cast<std::ptrdiff_t>(off + len));
}

// Debug lines go to the log only while debug logging is on; capture them.
class DebugLog {
 public:
  std::string Take() const { return capture_.Text(); }

 private:
  // The argument turns debug logging on for as long as the capture lives; its destructor puts the
  // earlier setting back.
  testing::LogCapture capture_{true};
};

const Bytes kPlainBlock = Hex("00112233445566778899aabbccddeeff");

// Known answers for one AES block; with the longer keys the padded buffer is
// enciphered block by block, so the zero block follows under the same key.
TEST(Cypher, KnownAnswersAtEachLevel) {
  // One 16-byte block grows to 48 bytes at level 192 because the padded length is a multiple of
  // both the 24-byte key length and the 16-byte AES block. At level 256 the unit is 32.
  const struct {
    int level;
    std::string cipher;
    std::size_t out_len;
  } cases[] = {
      {128, "69c4e0d86a7b0430d8cdb78070b4c55a", 16},
      {192, "dda97ca4864cdfe06eaf70a0ec0d7191", 48},
      {256, "8ea2b7ca516745bfeafc49904b496089", 32},
  };
  for (const auto& c : cases) {
    Cypher cypher(Counting(32), 0, c.level);  // cut to the level's key length
    ASSERT_TRUE(cypher.HasCipher()) << c.level;
    EXPECT_EQ(cypher.Block(), c.level / 8);
    Bytes out = cypher.Encrypt(kPlainBlock);
    ASSERT_EQ(out.size(), c.out_len) << c.level;
    EXPECT_EQ(Slice(out, 0, 16), Hex(c.cipher)) << c.level;
    // The padding is all zeros, so each block after the first must equal the encryption of a zero
    // block under the same key.
    Bytes zero_block = cypher.Encrypt(Bytes(16, 0));
    for (std::size_t off = 16; off < out.size(); off += 16) {
      EXPECT_EQ(Slice(out, off, 16), Slice(zero_block, 0, 16)) << c.level << " block at " << off;
    }
    Bytes back = cypher.Decrypt(out);
    ASSERT_EQ(back.size(), out.size());
    EXPECT_EQ(Slice(back, 0, 16), kPlainBlock);
    EXPECT_EQ(Slice(back, 16, back.size() - 16), Bytes(back.size() - 16, 0));
  }
}

TEST(Cypher, PaddingToTheUnit) {
  // Input that already fills the unit gains nothing, and empty input stays empty. One byte too
  // many costs a whole unit: 49 bytes at level 192 become 96.
  const struct {
    int level;
    std::size_t in, out;
  } cases[] = {
      {128, 0, 0},   {128, 1, 16},  {128, 16, 16}, {128, 17, 32}, {192, 24, 48},
      {192, 48, 48}, {192, 49, 96}, {256, 17, 32}, {256, 32, 32}, {256, 33, 64},
  };
  for (const auto& c : cases) {
    Cypher cypher(Counting(c.level / 8, 9), 0, c.level);
    Bytes data = Counting(c.in, 1);
    Bytes enc = cypher.Encrypt(data);
    EXPECT_EQ(enc.size(), c.out) << c.level << "/" << c.in;
    Bytes dec = cypher.Decrypt(enc);
    Bytes expected = data;
    // Decrypt does not strip the zeros, so a caller that needs the original length has to carry it
    // separately.
    expected.resize(c.out, 0);
    EXPECT_EQ(dec, expected) << c.level << "/" << c.in;
  }
}

TEST(Cypher, BlocksAreEncipheredIndependently) {
  Cypher cypher(Counting(16), 0, 128);
  Bytes twice = kPlainBlock;
  twice.insert(twice.end(), kPlainBlock.begin(), kPlainBlock.end());
  Bytes enc = cypher.Encrypt(twice);
  // No chaining or per-message value is mixed in, so equal plain blocks give equal cipher blocks.
  EXPECT_EQ(Slice(enc, 0, 16), Slice(enc, 16, 16));
}

TEST(Cypher, KeyIsCutOrZeroPaddedToTheBlock) {
  Bytes ten = Counting(10, 1);
  Bytes ten_padded = ten;
  ten_padded.resize(16, 0);
  EXPECT_EQ(Cypher(ten, 0, 128).Encrypt(kPlainBlock), Cypher(ten_padded, 0, 128).Encrypt(kPlainBlock));
  Bytes twenty = Counting(20, 1);
  EXPECT_EQ(Cypher(twenty, 0, 128).Encrypt(kPlainBlock),
            Cypher(Slice(twenty, 0, 16), 0, 128).Encrypt(kPlainBlock));
  // Makes sure the two comparisons above are not passing merely because the key is ignored.
  EXPECT_NE(Cypher(ten, 0, 128).Encrypt(kPlainBlock), Cypher(twenty, 0, 128).Encrypt(kPlainBlock));
  // An empty key is sixteen zero bytes, still a usable cipher.
  EXPECT_TRUE(Cypher(Bytes{}, 0, 128).HasCipher());
}

TEST(Cypher, DecryptOfARaggedLengthLeavesTheTailZero) {
  Cypher cypher(Counting(16), 0, 128);
  Bytes enc = cypher.Encrypt(kPlainBlock);
  // Makes 20 bytes, one full block and a 4-byte tail that cannot be deciphered. The tail comes
  // back as zeros, not as 1, 2, 3, 4, and the result keeps the length of 20.
  enc.insert(enc.end(), {1, 2, 3, 4});
  DebugLog log;
  Bytes dec = cypher.Decrypt(enc);
  EXPECT_NE(log.Take().find("Decrypt"), std::string::npos);
  ASSERT_EQ(dec.size(), 20u);
  EXPECT_EQ(Slice(dec, 0, 16), kPlainBlock);
  EXPECT_EQ(Slice(dec, 16, 4), Bytes(4, 0));
}

TEST(Cypher, UnusableLevelPassesDataThroughButStillHides) {
  for (int level : {64, 8, -128}) {
    // The capture must exist before the cypher, because the constructor is what logs the error.
    DebugLog log;
    Cypher cypher(Counting(16), 0x01020304, level);
    std::string logged = log.Take();
    EXPECT_NE(logged.find("ERROR "), std::string::npos) << level << ": " << logged;
    EXPECT_FALSE(cypher.HasCipher());
    Bytes data = Counting(17, 5);
    EXPECT_EQ(cypher.Encrypt(data), data);
    EXPECT_EQ(cypher.Decrypt(data), data);
    Bytes hidden = data;
    cypher.Hide(hidden);
    EXPECT_NE(hidden, data) << level;
  }
}

TEST(Cypher, LevelZeroDoesNothing) {
  Cypher cypher(Counting(16), 0x01020304, 0);
  EXPECT_EQ(cypher.Block(), 0);
  Bytes data = Counting(17, 5);
  EXPECT_EQ(cypher.Encrypt(data), data);
  EXPECT_EQ(cypher.Decrypt(data), data);
  Bytes same = data;
  // The XOR key is not zero here, so it is the level that keeps Hide from changing the data.
  EXPECT_EQ(cypher.Hide(same), data);
}

TEST(Cypher, HideXorsTheBigEndianKeyInPlace) {
  Cypher cypher(Bytes{}, 0x01020304, 128);
  EXPECT_EQ(cypher.XorKey(), (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  for (std::size_t n : {0u, 3u, 16u, 37u}) {
    Bytes data(n, 0);
    Bytes* given = &cypher.Hide(data);
    // Hide returns its own argument, not a copy.
    EXPECT_EQ(given, &data);
    // The data is zero, so the result is the key repeated: offset 0 holds 1, offset 3 holds 4 and
    // offset 36 holds 1 again. Lengths 3 and 37 cover a tail shorter than the key.
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(data[i], i % 4 + 1) << n << " at " << i;
    // XOR undoes itself, so a second Hide restores the data.
    cypher.Hide(data);
    EXPECT_EQ(data, Bytes(n, 0)) << n;
  }
  Cypher none(Bytes{}, 0, 128);
  Bytes data = Counting(37);
  none.Hide(data);
  EXPECT_EQ(data, Counting(37));
}

TEST(Cypher, NewCypherShares) {
  auto c = NewCypher(Counting(16), -1, 128);
  ASSERT_NE(c, nullptr);
  // As a 32-bit pattern -1 has every bit set, which gives four 0xFF bytes.
  EXPECT_EQ(c->XorKey(), (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(Slice(c->Encrypt(kPlainBlock), 0, 16), Hex("69c4e0d86a7b0430d8cdb78070b4c55a"));
}

}  // namespace
}  // namespace ostrel::crypto
