// Decoding the packs an agent sends. The server's own pack factory knows only
// what a server receives back from itself; an agent also sends packs that are
// read by code (TagCountPack, AttrPack, SMTCPPerfPack) and sends SMExtension
// under the code that the factory reads as ExtensionPack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/bytes.h"
#include "lang/pack/pack.h"
#include "util/result.h"

namespace ostrel::collector {

// One pack from the bytes of a frame body (trailing padding is ignored). The
// codes the factory reads go through ToPack; the others are read with the same
// fault boundary. A fault gives an error beginning "Pack parse error "; an
// unknown type code gives a null pack and no error.
Result<std::unique_ptr<Pack>> DecodeAgentPack(const std::uint8_t* data, std::size_t len);
inline Result<std::unique_ptr<Pack>> DecodeAgentPack(const Bytes& bytes) {
  return DecodeAgentPack(bytes.data(), bytes.size());
}

// An empty pack for a code as the agent sends it, or null.
std::unique_ptr<Pack> CreateAgentPack(std::int16_t code);

}  // namespace ostrel::collector
