// Cypher: the message cipher of the secure transport. AES in electronic-codebook
// mode with zero padding for the secure sending mode, and a repeating 4-byte XOR
// ("hide") for the hide sending mode.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "io/bytes.h"
#include "platform/aes.h"

namespace ostrel::crypto {

// Made whole and never changed afterwards, so several tasks may use one Cypher
// at the same time; a key change makes a new Cypher.
class Cypher {
 public:
  // `cypherLevel` is the configured `cypher_level` (128, 192 or 256 in normal
  // use); `block` = cypherLevel / 8. The key is cut or zero-padded to `block`
  // bytes. A length AES cannot use leaves the cipher absent ("ERROR " + the
  // error in the debug log): Encrypt and Decrypt then pass data through.
  Cypher(const Bytes& key, std::int32_t hideKey, int cypherLevel);

  // Key length and padding unit in bytes.
  int Block() const { return block_; }
  // Whether AES could be set up with the key.
  bool HasCipher() const { return aes_ != nullptr; }
  // The hide key, most significant byte first.
  const std::array<std::uint8_t, 4>& XorKey() const { return xor_key_; }
  // Length unit of enciphered data: a multiple of both `block` and the AES
  // block of 16 bytes (16, 48 or 32 for 16-, 24- and 32-byte keys).
  std::size_t PaddingUnit() const { return unit_; }

  // A new array: the data zero-padded to a multiple of PaddingUnit() (not
  // padded when it already is one), every 16-byte block enciphered on its own.
  // Empty on an internal failure ("Encrypt" + the fault in the debug log).
  Bytes Encrypt(const Bytes& data) const;
  // A new array of the input's length, every whole 16-byte block deciphered on
  // its own; padding is not removed. A length that is not a multiple of
  // PaddingUnit() is logged at debug level and bytes after the last whole
  // block stay zero.
  Bytes Decrypt(const Bytes& data) const;
  // XORs byte i with XorKey()[i % 4], in place; its own inverse. Does nothing
  // when `block` is 0. Gives back the same array.
  Bytes& Hide(Bytes& data) const;
  void Hide(std::span<std::uint8_t> data) const;

 private:
  int block_;
  std::size_t unit_;
  std::unique_ptr<platform::AesEcb> aes_;
  std::array<std::uint8_t, 4> xor_key_;
};

// NewCypher: the shared form that holders swap as a whole.
std::shared_ptr<const Cypher> NewCypher(const Bytes& key, std::int32_t hideKey, int cypherLevel);

}  // namespace ostrel::crypto
