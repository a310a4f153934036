// The session keys a handshake reply carries, installed into the security
// session. The reply's layout belongs to the transport, the keys to the
// security records, so this sits above both.
#pragma once

#include <cstdint>
#include <span>

#include "util/result.h"

namespace ostrel::secure {

// Installs the keys of a handshake reply body into the security session
// (transfer key, session key, hide key, and the session cipher made from
// them) and sets PUBLIC_IP. The body is deciphered with the access-key cipher
// when the level is above 0. A short body leaves zero keys; a body whose key
// length is negative fails and changes nothing.
Error UpdateNetCypherKey(std::span<const std::uint8_t> data);
Error UpdateNetCypherKey(std::span<const std::uint8_t> data, int cypherLevel);

}  // namespace ostrel::secure
