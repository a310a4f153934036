/*
 * Maps a pack's bytes to a frame body and back. ProtectBody picks the treatment from the flag's
 * low two bits, and UnprotectBody reads the same bits from the frame code, so both must agree on
 * their meaning. Neither keeps state: the level, keys and cipher come from the caller.
 */
#include "net/protect.h"

#include "net/frame.h"

namespace ostrel::net {

// Higher bits are ignored: 6 & 3 is 2, so flag 6 is secure.
SendMode SendModeOf(std::uint8_t flag) {
  switch (flag & 3) {
    case 1:
      return SendMode::kHide;
    case 2:
      return SendMode::kSecure;
    default:
      return SendMode::kPlain;
  }
}

void PadToUnit(Bytes& data, int unit) {
  if (unit <= 0) return;
  auto u = static_cast<std::size_t>(unit);
  // With unit 16, 17 bytes become (17 / 16 + 1) * 16 = 32.
  if (data.size() % u != 0) data.resize((data.size() / u + 1) * u, 0);
}

std::optional<Bytes> ProtectBody(std::uint8_t flag, Bytes packBytes, int cypherLevel,
                                 const crypto::Cypher* sessionCypher) {
  if (cypherLevel == 0) return packBytes;
  switch (SendModeOf(flag)) {
    case SendMode::kHide:
      if (sessionCypher == nullptr) return std::nullopt;
      sessionCypher->Hide(packBytes);
      return packBytes;
    case SendMode::kSecure: {
      if (sessionCypher == nullptr) return std::nullopt;
      // The level is in bits and the unit in bytes: level 128 pads to 16.
      PadToUnit(packBytes, cypherLevel / 8);
      Bytes out = sessionCypher->Encrypt(packBytes);
      // An empty result for a non-empty pack is a failed encipher: send nothing.
      if (out.empty() && !packBytes.empty()) return std::nullopt;
      return out;
    }
    case SendMode::kPlain:
      return packBytes;
  }
  return packBytes;
}

Unprotected UnprotectBody(std::uint8_t code, std::int32_t transferKey, Bytes body, int cypherLevel,
                          std::int32_t sessionTransferKey, const crypto::Cypher* sessionCypher) {
  // Must come first: 0xFE & 3 is 2, so a time reply would otherwise need the transfer key and be
  // deciphered.
  if (code == framecode::kTimeSync) return {BodyFate::kTimeSync, std::move(body)};
  if (cypherLevel <= 0) return {BodyFate::kPack, std::move(body)};
  if (transferKey != sessionTransferKey) return {BodyFate::kWrongTransferKey, {}};
  switch (code & 3) {
    case 1:
      if (sessionCypher != nullptr) sessionCypher->Hide(body);
      return {BodyFate::kPack, std::move(body)};
    case 2:
      if (sessionCypher != nullptr) body = sessionCypher->Decrypt(body);
      return {BodyFate::kPack, std::move(body)};
    default:
      return {BodyFate::kDiscarded, {}};
  }
}

}  // namespace ostrel::net
