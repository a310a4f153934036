// The agent's identity and keys: what the access key gives, the agent id and
// name, and the keys each handshake hands out. Many tasks read these fields
// without a lock; every field is replaced whole, never changed in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <stop_token>
#include <string>

#include "config/config.h"
#include "io/bytes.h"
#include "util/crypto/cypher.h"
#include "util/result.h"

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

  // Blocks until Cypher is present, looking once a second.
  void WaitForInit() const;
  // As WaitForInit, but gives up once `seconds` have passed; true when the
  // cipher is there.
  bool WaitForInitFor(double seconds) const;
  // As WaitForInit, but gives up when `stop` is requested; true when the
  // cipher is there.
  bool WaitForInit(std::stop_token stop) const;

  // Sets IP, ONAME and OID for a new connection whose local address is `ip`
  // (dotted text; anything else gives IP 0). The agent id is the configured
  // `oid`, or else the hash of "OSTREL_SM", `createdtime` and the address,
  // which is written back to the configuration file as `oid` when `ipreg` is
  // false. The name is the first non-empty of: "name" of the attribute
  // document at `attr.url`, $OSTREL_HOSTNAME, `oname`, the host name.
  void DecideAgentOnameOid(const std::string& ip);
  void DecideAgentOnameOid(const std::string& ip, const config::Config& conf);

  // The access-key cipher for a cypher level: Cypher when it was made for
  // that level, else one made afresh from SECURE_KEY (the level changed since
  // the key was read). Null before the first access key.
  std::shared_ptr<const crypto::Cypher> AccessCypher(int cypherLevel) const;

  // Decodes an access key into PCODE, SECURE_KEY and Cypher (made with the
  // given or the configured `cypher_level` and hide key 0).
  void resetLicense(const std::string& key);
  void resetLicense(const std::string& key, int cypherLevel);
};

struct SecuritySession {
  std::atomic<std::int32_t> TRANSFER_KEY{0};
  Swapped<Bytes> SECURE_KEY;
  std::atomic<std::int32_t> HIDE_KEY{0};
  Swapped<crypto::Cypher> Cypher;  // absent until the first handshake
};

// The process-wide records, created on first use. The first call of
// GetSecurityMaster also starts the access-key watch: every 3 seconds a
// configured `license` that is not empty and differs from the last one seen
// goes to resetLicense.
SecurityMaster& GetSecurityMaster();
SecuritySession& GetSecuritySession();

// One pass of the access-key watch.
class LicenseWatch {
 public:
  // Hands a non-empty key that differs from the last one seen to resetLicense;
  // an empty key changes nothing.
  void Step(const config::Config& conf);

 private:
  std::string last_;
};

// Where the access-key watch and the calls without a configuration read it.
// Default (and after an empty source): config::GetConfig.
using ConfigSource = std::function<std::shared_ptr<const config::Config>()>;
void SetConfigSource(ConfigSource source);
std::shared_ptr<const config::Config> CurrentConfig();

// How the agent id is written back to the configuration file. Default (and
// after an empty writer): config::SetValues.
using ValuesWriter = std::function<Error(const std::map<std::string, std::string>&)>;
void SetValuesWriter(ValuesWriter writer);

// Forgets the attribute document fetched from `attr.url`, so that the next
// decision fetches it again.
void ResetAttrDocument();

}  // namespace ostrel::secure
