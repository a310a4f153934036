// Turning packs into bytes and back, and the factory of packs by type code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "io/bytes.h"
#include "lang/pack/pack.h"
#include "util/result.h"

namespace ostrel {

// The type code as a signed 16-bit number, then the pack's fields.
void WritePack(DataOutputX& out, const Pack& pack);

// The type code, then a pack of that type filled from the input; null (and
// nothing more read) for a code the factory does not know. Faults of the read
// propagate.
std::unique_ptr<Pack> ReadPack(DataInputX& in);

// An empty pack for a type code: ParamPack, TextPack and ExtensionPack here,
// the server-metric packs from CreateMetricPack; null for any other code
// (TagCountPack and AttrPack are never made from a code).
std::unique_ptr<Pack> CreatePack(std::int16_t code);

Bytes ToBytesPack(const Pack& pack);
// As ToBytesPack, then zero bytes up to the next multiple of block_size (a
// block size of 0 or less adds none).
Bytes ToBytesPackECB(const Pack& pack, int block_size);

// One pack from a byte array. A fault while reading gives an error whose text
// begins "Pack parse error " (and a debug log line); an unknown type code gives
// a null pack and no error.
Result<std::unique_ptr<Pack>> ToPack(const std::uint8_t* data, std::size_t len);
inline Result<std::unique_ptr<Pack>> ToPack(const Bytes& bytes) { return ToPack(bytes.data(), bytes.size()); }

}  // namespace ostrel
