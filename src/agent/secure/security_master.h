// The agent's identity and keys: what the access key gives, the agent id and
// name, and the keys each handshake hands out. Many tasks read these fields
// without a lock; every field is replaced whole, never changed in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "io/bytes.h"
#include "util/crypto/cypher.h"

namespace ostrel::secure {

// A value replaced whole and read without a lock.
template <typename T>
class Swapped {
 public:
  std::shared_ptr<const T> Load() const { return value_.load(); }
  void Store(T v) { value_.store(std::make_shared<const T>(std::move(v))); }
  void StorePtr(std::shared_ptr<const T> v) { value_.store(std::move(v)); }

 private:
  std::atomic<std::shared_ptr<const T>> value_;
};

struct SecurityMaster {
  std::atomic<std::int64_t> PCODE{0};  // 0: no valid access key yet
  std::atomic<std::int32_t> OID{0};
  Swapped<std::string> ONAME;
  std::atomic<std::int32_t> IP{0};  // first octet most significant
  Swapped<Bytes> SECURE_KEY;
  Swapped<crypto::Cypher> Cypher;  // absent until the first access key was read
  std::atomic<std::int32_t> PUBLIC_IP{0};

  std::string Oname() const {
    auto n = ONAME.Load();
    return n ? *n : std::string();
  }
};

struct SecuritySession {
  std::atomic<std::int32_t> TRANSFER_KEY{0};
  Swapped<Bytes> SECURE_KEY;
  std::atomic<std::int32_t> HIDE_KEY{0};
  Swapped<crypto::Cypher> Cypher;  // absent until the first handshake
};

// The process-wide records, created on first use.
SecurityMaster& GetSecurityMaster();
SecuritySession& GetSecuritySession();

}  // namespace ostrel::secure
