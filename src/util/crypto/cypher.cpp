/*
 * Enciphers messages with AES block by block, or masks them with a repeating four-byte XOR. The
 * constructor fixes the key length, padding unit, AES object and XOR bytes; the const methods only
 * read them. AES errors go to the debug log, so a caller learns of them only from the bytes it
 * gets back.
 */
#include "util/crypto/cypher.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <numeric>
#include <string>

#include "util/log.h"

namespace ostrel::crypto {
namespace {

constexpr std::size_t kAesBlock = 16;

std::unique_ptr<platform::AesEcb> MakeAes(const Bytes& key, int block) {
  Bytes adjusted(static_cast<std::size_t>(std::max(block, 0)), 0);
  // For block 16, a 20-byte key loses its last 4 bytes and a 10-byte key keeps 6 trailing zeros.
  std::copy_n(key.begin(), std::min(key.size(), adjusted.size()), adjusted.begin());
  auto aes = platform::NewAesEcb(adjusted.data(), adjusted.size());
  std::fill(adjusted.begin(), adjusted.end(), 0);
  if (!aes) {
    log::Debug("ERROR ", aes.Err());
    return nullptr;
  }
  return std::move(aes.Value());
}

}  // namespace

Cypher::Cypher(const Bytes& key, std::int32_t hideKey, int cypherLevel)
    : block_(cypherLevel / 8),
      unit_(block_ > 0 ? std::lcm(static_cast<std::size_t>(block_), kAesBlock) : 0),
      aes_(MakeAes(key, block_)) {
  // Top byte first: a hide key of -2 yields the bytes FF FF FF FE.
  auto h = static_cast<std::uint32_t>(hideKey);
  xor_key_ = {static_cast<std::uint8_t>(h >> 24), static_cast<std::uint8_t>(h >> 16),
              static_cast<std::uint8_t>(h >> 8), static_cast<std::uint8_t>(h)};
}

Bytes Cypher::Encrypt(const Bytes& data) const {
  if (block_ == 0 || !aes_) return data;
  try {
    std::size_t len = data.size();
    // Rounds up to the unit: 24-byte keys have unit 48, so 50 bytes grow to 96, while lengths 48
    // and 0 stay as they are.
    if (len % unit_ != 0) len = (len / unit_ + 1) * unit_;
    Bytes out(len, 0);
    std::copy(data.begin(), data.end(), out.begin());
    if (Error err = aes_->Encrypt(out.data(), out.data(), out.size())) {
      log::Debug("Encrypt", err);
      return {};
    }
    return out;
  } catch (const std::exception& e) {
    log::Debug("Encrypt", e.what());
    return {};
  }
}

Bytes Cypher::Decrypt(const Bytes& data) const {
  if (block_ == 0 || !aes_) return data;
  try {
    Bytes out(data.size(), 0);
    std::size_t whole = data.size() / kAesBlock * kAesBlock;
    if (Error err = aes_->Decrypt(data.data(), out.data(), whole)) {
      log::Debug("Decrypt", err);
      // Clears whatever was deciphered before the error, so the caller gets zeros of the input's
      // length instead of partial output.
      std::fill(out.begin(), out.end(), 0);
      return out;
    }
    if (data.size() % unit_ != 0) {
      log::Debug("Decrypt", "data length " + std::to_string(data.size()) + " is not a multiple of " +
                                std::to_string(unit_));
    }
    return out;
  } catch (const std::exception& e) {
    log::Debug("Decrypt", e.what());
    return {};
  }
}

void Cypher::Hide(std::span<std::uint8_t> data) const {
  if (block_ == 0) return;
  // Sixteen key bytes at a time so that the loop vectorises.
  std::uint8_t pattern[16];
  for (std::size_t i = 0; i < sizeof pattern; ++i) pattern[i] = xor_key_[i % 4];
  std::uint8_t* p = data.data();
  std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    for (std::size_t j = 0; j < 16; ++j) p[i + j] ^= pattern[j];
  }
  // The tail starts at a multiple of 16, so the pattern stays in phase: of 18 bytes, the last two
  // use pattern[0] and pattern[1].
  for (; i < n; ++i) p[i] ^= pattern[i % 16];
}

Bytes& Cypher::Hide(Bytes& data) const {
  Hide(std::span<std::uint8_t>(data));
  return data;
}

std::shared_ptr<const Cypher> NewCypher(const Bytes& key, std::int32_t hideKey, int cypherLevel) {
  return std::make_shared<const Cypher>(key, hideKey, cypherLevel);
}

}  // namespace ostrel::crypto
