// AES-ECB through OpenSSL's EVP interface.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "platform/aes.h"

namespace ostrel::platform {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct ContextFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherFree>;
using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// Reports the oldest entry of the thread's OpenSSL error queue, then clears the rest so that a
// later failure is not described by a stale entry. An empty queue gives "unknown error".
Error OpenSslError(const char* what) {
  unsigned long code = ERR_get_error();
  char text[256] = "unknown error";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return Error(std::string(what) + ": " + text);
}

// Keeps the fetched cipher and the raw key, but no EVP context: Run makes its own for each call,
// so concurrent calls share only data they read.
class OpenSslAesEcb final : public AesEcb {
 public:
  OpenSslAesEcb(CipherPtr cipher, const std::uint8_t* key, std::size_t len) : cipher_(std::move(cipher)) {
    // key_ holds 32 bytes, so len must not exceed that; NewAesEcb admits only 16, 24 and 32. A
    // shorter key leaves zeros behind it, which the cipher does not read.
    std::copy(key, key + len, key_.begin());
  }
  ~OpenSslAesEcb() override { OPENSSL_cleanse(key_.data(), key_.size()); }

  Error Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t len) const override {
    return Run(true, in, out, len);
  }
  Error Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t len) const override {
    return Run(false, in, out, len);
  }

 private:
  Error Run(bool encrypt, const std::uint8_t* in, std::uint8_t* out, std::size_t len) const {
    if (len % 16 != 0) return Error("AES data length " + std::to_string(len) + " is not a multiple of 16");
    if (len == 0) return Error();
    ContextPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return OpenSslError("EVP_CIPHER_CTX_new");
    if (EVP_CipherInit_ex2(ctx.get(), cipher_.get(), key_.data(), nullptr, encrypt ? 1 : 0, nullptr) != 1) {
      return OpenSslError("EVP_CipherInit_ex2");
    }
    // With padding on, encryption would append a block and write past len bytes of out, and
    // decryption would treat the last block as padding.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // EVP counts in int: feed very large buffers in whole-block chunks.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    // A len of 2^30 + 32 runs as one step of 2^30 bytes and one of 32. Both fit an int and are
    // multiples of 16, so no partial block is carried between updates.
    std::size_t done = 0;
    while (done < len) {
      std::size_t step = std::min(kChunk, len - done);
      int written = 0;
      if (EVP_CipherUpdate(ctx.get(), out + done, &written, in + done, static_cast<int>(step)) != 1 ||
          static_cast<std::size_t>(written) != step) {
        return OpenSslError("EVP_CipherUpdate");
      }
      done += step;
    }
    int tail = 0;
    // Every block was already written by the updates, so the final call must add nothing; a
    // nonzero tail counts as a failure.
    if (EVP_CipherFinal_ex(ctx.get(), out + done, &tail) != 1 || tail != 0) {
      return OpenSslError("EVP_CipherFinal_ex");
    }
    return Error();
  }

  CipherPtr cipher_;
  std::array<std::uint8_t, 32> key_{};
};

const char* CipherName(std::size_t len) {
  switch (len) {
    case 16:
      return "AES-128-ECB";
    case 24:
      return "AES-192-ECB";
    case 32:
      return "AES-256-ECB";
    default:
      return nullptr;
  }
}

}  // namespace

// The name lookup rejects other key sizes before anything is fetched. The cipher is fetched once
// here and reused by each Run, and the returned object owns it.
Result<std::unique_ptr<AesEcb>> NewAesEcb(const std::uint8_t* key, std::size_t len) {
  const char* name = CipherName(len);
  if (name == nullptr) return Error("invalid AES key size " + std::to_string(len));
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, name, nullptr));
  if (!cipher) return OpenSslError("EVP_CIPHER_fetch");
  return std::unique_ptr<AesEcb>(std::make_unique<OpenSslAesEcb>(std::move(cipher), key, len));
}

}  // namespace ostrel::platform
