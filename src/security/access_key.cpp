/*
 * Installs the project code, key and cipher taken from an access key, and hands out a cipher for a
 * requested level.
 */
#include "lang/license/license.h"
#include "security/security_master.h"
#include "util/log.h"

namespace ostrel::secure {

void SecurityMaster::resetLicense(const std::string& key) {
  auto conf = CurrentConfig();
  resetLicense(key, conf ? conf->CypherLevel : 128);
}

void SecurityMaster::resetLicense(const std::string& key, int cypherLevel) {
  license::AccessKey parsed = license::Parse(key);
  PCODE = parsed.Pcode;
  auto secure_key = std::make_shared<const Bytes>(std::move(parsed.SecureKey));
  SECURE_KEY.StorePtr(secure_key);
  Cypher.StorePtr(crypto::NewCypher(*secure_key, 0, cypherLevel));
  // The project code only: the key itself never goes to the log.
  log::Info("License : pcode=", PCODE.load());
}

std::shared_ptr<const crypto::Cypher> SecurityMaster::AccessCypher(int cypherLevel) const {
  auto cypher = Cypher.Load();
  // The stored cipher serves a level of 0 or less, or its own level: 128 matches a Block() of 16.
  // Before one is stored the result is null.
  if (!cypher || cypherLevel <= 0 || cypher->Block() == cypherLevel / 8) return cypher;
  auto key = SECURE_KEY.Load();
  // Built anew on each such call and not stored.
  return crypto::NewCypher(key ? *key : Bytes{}, 0, cypherLevel);
}

}  // namespace ostrel::secure
