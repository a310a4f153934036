// AES block encryption in electronic-codebook mode, without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "util/result.h"

namespace ostrel::platform {

// One AES key. Safe to use from several threads at once: every call works on
// its own cipher context.
class AesEcb {
 public:
  virtual ~AesEcb() = default;
  // Enciphers (deciphers) `len` bytes, a multiple of 16, block by block with
  // no chaining. `in` and `out` may be the same buffer.
  virtual Error Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t len) const = 0;
  virtual Error Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t len) const = 0;
};

// A 16-, 24- or 32-byte key gives AES-128, AES-192 or AES-256; any other length
// fails with "invalid AES key size <n>".
Result<std::unique_ptr<AesEcb>> NewAesEcb(const std::uint8_t* key, std::size_t len);

}  // namespace ostrel::platform
