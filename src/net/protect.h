// Protection of frame bodies by sending mode. The low two bits of a send
// entry's flag pick the mode (1 hide, 2 secure, anything else plain); the flag
// itself travels unchanged as the frame code.
#pragma once

#include <cstdint>
#include <optional>

#include "io/bytes.h"
#include "util/crypto/cypher.h"

namespace ostrel::net {

enum class SendMode { kPlain, kHide, kSecure };

SendMode SendModeOf(std::uint8_t flag);

// The padding of a pack written for the secure mode: zero bytes up to the next
// multiple of `unit` (nothing when the length already is one, or unit <= 0).
void PadToUnit(Bytes& data, int unit);

// The frame body for one pack (its bytes as written by ToBytesPack) sent with
// `flag` at `cypherLevel`:
//   level 0: the bytes as they are, whatever the mode;
//   hide:    scrambled with the session cipher's Hide;
//   secure:  padded to level/8 and enciphered with the session cipher;
//   plain:   the bytes as they are.
// Absent when the entry must be dropped: hide or secure without a session
// cipher (level above 0), or a failed encipher.
std::optional<Bytes> ProtectBody(std::uint8_t flag, Bytes packBytes, int cypherLevel,
                                 const crypto::Cypher* sessionCypher);

// What a received frame body is good for.
enum class BodyFate {
  kTimeSync,          // code 0xFE: a time synchronisation reply, handled on the spot
  kPack,              // Body holds the bytes of a pack
  kWrongTransferKey,  // dropped; the session stays open
  kDiscarded,         // plain or code-3 frame while the level is above 0: no pack
};

struct Unprotected {
  BodyFate Fate = BodyFate::kDiscarded;
  Bytes Body;
};

// The receiving side of ProtectBody. At a level above 0 a frame must carry the
// session's transfer key; code & 3 = 1 is unhidden and 2 deciphered with the
// session cipher (taken as it came when there is none); 0 and 3 are discarded.
// At level 0 the body is taken as it came.
Unprotected UnprotectBody(std::uint8_t code, std::int32_t transferKey, Bytes body, int cypherLevel,
                          std::int32_t sessionTransferKey, const crypto::Cypher* sessionCypher);

}  // namespace ostrel::net
