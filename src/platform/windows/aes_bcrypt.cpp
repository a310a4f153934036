// AES-ECB through the Windows CNG (BCrypt) interface.
#include <windows.h>
// windows.h first
#include <bcrypt.h>

#include <algorithm>
#include <array>
#include <string>

#include "platform/aes.h"

namespace ostrel::platform {
namespace {

// Warning and error codes have the top bit set and so are negative; success and informational
// codes are not.
bool Succeeded(NTSTATUS status) { return status >= 0; }

// The status prints as a signed decimal: 0xC000000D reads -1073741811.
Error StatusError(const char* what, NTSTATUS status) {
  return Error(std::string(what) + " failed with status " + std::to_string(static_cast<long>(status)));
}

// Owns one provider handle. Copying is deleted because two owners would close it twice.
class BcryptAlgorithm {
 public:
  BcryptAlgorithm() = default;
  BcryptAlgorithm(const BcryptAlgorithm&) = delete;
  BcryptAlgorithm& operator=(const BcryptAlgorithm&) = delete;
  ~BcryptAlgorithm() {
    if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  // For the opening call to fill, once only: a second fill would lose the first handle unclosed.
  BCRYPT_ALG_HANDLE* Out() { return &handle_; }
  BCRYPT_ALG_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// Owns one key handle in the same way. Run keeps it as a local, so it is destroyed before the
// provider in alg_ closes.
class BcryptKey {
 public:
  BcryptKey() = default;
  BcryptKey(const BcryptKey&) = delete;
  BcryptKey& operator=(const BcryptKey&) = delete;
  ~BcryptKey() {
    if (handle_ != nullptr) BCryptDestroyKey(handle_);
  }
  BCRYPT_KEY_HANDLE* Out() { return &handle_; }
  BCRYPT_KEY_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// Holds the opened provider and the raw key bytes; Run builds a key object from them each time and
// changes no member.
class BcryptAesEcb final : public AesEcb {
 public:
  // len must not exceed the 32 bytes of key_, or the copy overruns it; NewAesEcb checks this
  // beforehand.
  explicit BcryptAesEcb(std::unique_ptr<BcryptAlgorithm> alg, const std::uint8_t* key, std::size_t len)
      : alg_(std::move(alg)), len_(len) {
    std::copy(key, key + len, key_.begin());
  }
  // Unlike a plain memset before destruction, SecureZeroMemory is not optimised away.
  ~BcryptAesEcb() override { SecureZeroMemory(key_.data(), key_.size()); }

  Error Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t len) const override {
    return Run(true, in, out, len);
  }
  Error Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t len) const override {
    return Run(false, in, out, len);
  }

 private:
  // A key object per call keeps concurrent callers apart.
  Error Run(bool encrypt, const std::uint8_t* in, std::uint8_t* out, std::size_t len) const {
    // No padding is requested below, so only whole blocks will do: 32 bytes are two blocks, 20 are
    // refused.
    if (len % 16 != 0) return Error("AES data length " + std::to_string(len) + " is not a multiple of 16");
    if (len == 0) return Error();
    // The largest multiple of 16 that a 32-bit ULONG holds; beyond it the casts below would cut
    // the length short.
    if (len > 0xFFFFFFF0u) return Error("AES data too long");
    BcryptKey key;
    // With a null buffer of size 0, CNG allocates the key object itself and BCryptDestroyKey frees
    // it.
    NTSTATUS status = BCryptGenerateSymmetricKey(
        alg_->Get(), key.Out(), nullptr, 0, const_cast<PUCHAR>(key_.data()), static_cast<ULONG>(len_), 0);
    if (!Succeeded(status)) return StatusError("BCryptGenerateSymmetricKey", status);
    ULONG done = 0;
    auto* input = const_cast<PUCHAR>(in);
    // ECB has no initialisation vector, hence the null and 0 before the output.
    status = encrypt ? BCryptEncrypt(key.Get(), input, static_cast<ULONG>(len), nullptr, nullptr, 0, out,
                                     static_cast<ULONG>(len), &done, 0)
                     : BCryptDecrypt(key.Get(), input, static_cast<ULONG>(len), nullptr, nullptr, 0, out,
                                     static_cast<ULONG>(len), &done, 0);
    if (!Succeeded(status)) return StatusError(encrypt ? "BCryptEncrypt" : "BCryptDecrypt", status);
    if (done != len) return Error("AES processed " + std::to_string(done) + " of " + std::to_string(len));
    return Error();
  }

  std::unique_ptr<BcryptAlgorithm> alg_;
  std::array<std::uint8_t, 32> key_{};
  // How many bytes of key_ are in use: 16, 24 or 32.
  std::size_t len_;
};

}  // namespace

// The chaining mode is set on the provider before any key is made, because keys take the mode from
// it. On each early return alg closes the provider if it was opened.
Result<std::unique_ptr<AesEcb>> NewAesEcb(const std::uint8_t* key, std::size_t len) {
  if (len != 16 && len != 24 && len != 32) return Error("invalid AES key size " + std::to_string(len));
  auto alg = std::make_unique<BcryptAlgorithm>();
  NTSTATUS status = BCryptOpenAlgorithmProvider(alg->Out(), BCRYPT_AES_ALGORITHM, nullptr, 0);
  if (!Succeeded(status)) return StatusError("BCryptOpenAlgorithmProvider", status);
  status = BCryptSetProperty(alg->Get(), BCRYPT_CHAINING_MODE,
                             reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_ECB)),
                             sizeof(BCRYPT_CHAIN_MODE_ECB), 0);
  if (!Succeeded(status)) return StatusError("BCryptSetProperty", status);
  return std::unique_ptr<AesEcb>(std::make_unique<BcryptAesEcb>(std::move(alg), key, len));
}

}  // namespace ostrel::platform
