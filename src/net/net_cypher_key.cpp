/*
 * Parses a handshake reply with the access-key cipher, then spreads its keys over the security
 * session and PUBLIC_IP. Parsing comes first, so a failed reply returns before any store.
 */
#include "net/net_cypher_key.h"

#include "net/handshake.h"
#include "security/security_master.h"

namespace ostrel::secure {

Error UpdateNetCypherKey(std::span<const std::uint8_t> data) {
  auto conf = CurrentConfig();
  // Without a configuration the level falls back to 128.
  return UpdateNetCypherKey(data, conf ? conf->CypherLevel : 128);
}

Error UpdateNetCypherKey(std::span<const std::uint8_t> data, int cypherLevel) {
  SecurityMaster& master = GetSecurityMaster();
  auto access = master.AccessCypher(cypherLevel);
  auto keys = net::ReadKeyResetBody(data, cypherLevel, access.get());
  if (!keys) return keys.Err();
  SecuritySession& session = GetSecuritySession();
  session.TRANSFER_KEY = keys->TransferKey;
  // The stored key and the session cipher are made from the same bytes.
  auto key = std::make_shared<const Bytes>(std::move(keys->SecureKey));
  session.SECURE_KEY.StorePtr(key);
  session.HIDE_KEY = keys->HideKey;
  session.Cypher.StorePtr(crypto::NewCypher(*key, keys->HideKey, cypherLevel));
  master.PUBLIC_IP = keys->PublicIp;
  return Error();
}

}  // namespace ostrel::secure
