// AES-ECB through Nettle: its fat build picks the AES-NI code on processors that have it. The
// key schedules are made once per key and only read afterwards, so one key serves many threads.
#include <nettle/aes.h>
#include <string.h>

#include <string>

#include "platform/aes.h"

namespace ostrel::platform {
namespace {

// The context type and Nettle's functions are compile-time arguments, so one class body serves all
// three key sizes. No key length reaches the constructor: SetEncrypt and SetDecrypt read as many
// bytes as their AES variant needs, so the caller must pick the instantiation that matches the
// key.
template <typename Context, auto SetEncrypt, auto SetDecrypt, auto EncryptFn, auto DecryptFn>
class NettleAesEcb final : public AesEcb {
 public:
  explicit NettleAesEcb(const std::uint8_t* key) {
    SetEncrypt(&encrypt_, key);
    SetDecrypt(&decrypt_, key);
  }
  // A plain memset before destruction could be dropped as a dead store; explicit_bzero is not, so
  // both key schedules really leave memory.
  ~NettleAesEcb() override {
    ::explicit_bzero(&encrypt_, sizeof encrypt_);
    ::explicit_bzero(&decrypt_, sizeof decrypt_);
  }
  NettleAesEcb(const NettleAesEcb&) = delete;
  NettleAesEcb& operator=(const NettleAesEcb&) = delete;

  Error Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t len) const override {
    // Nettle's block functions accept whole 16-byte blocks only. A length of 20 leaves 4 over and
    // returns the error before out is touched; 0 passes and writes nothing.
    if (len % 16 != 0) return Error("AES data length " + std::to_string(len) + " is not a multiple of 16");
    // Nettle takes the destination before the source, the reverse of this method's parameters.
    EncryptFn(&encrypt_, len, out, in);
    return Error();
  }
  Error Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t len) const override {
    if (len % 16 != 0) return Error("AES data length " + std::to_string(len) + " is not a multiple of 16");
    DecryptFn(&decrypt_, len, out, in);
    return Error();
  }

 private:
  Context encrypt_{};
  Context decrypt_{};
};

using Aes128 =
    NettleAesEcb<aes128_ctx, aes128_set_encrypt_key, aes128_set_decrypt_key, aes128_encrypt, aes128_decrypt>;
using Aes192 =
    NettleAesEcb<aes192_ctx, aes192_set_encrypt_key, aes192_set_decrypt_key, aes192_encrypt, aes192_decrypt>;
using Aes256 =
    NettleAesEcb<aes256_ctx, aes256_set_encrypt_key, aes256_set_decrypt_key, aes256_encrypt, aes256_decrypt>;

}  // namespace

// Choosing the class by len guarantees that the constructor reads exactly the bytes the key has.
Result<std::unique_ptr<AesEcb>> NewAesEcb(const std::uint8_t* key, std::size_t len) {
  switch (len) {
    case 16:
      return std::unique_ptr<AesEcb>(std::make_unique<Aes128>(key));
    case 24:
      return std::unique_ptr<AesEcb>(std::make_unique<Aes192>(key));
    case 32:
      return std::unique_ptr<AesEcb>(std::make_unique<Aes256>(key));
    default:
      return Error("invalid AES key size " + std::to_string(len));
  }
}

}  // namespace ostrel::platform
