/*
 * Frames a pack with its type code and rebuilds it from bytes. Reading takes the code, lets
 * CreatePack choose the class and then has the new object read its own fields. ToPack is the entry
 * that turns exceptions into errors; ReadPack lets them through.
 */
#include "lang/pack/pack_io.h"

#include <exception>
#include <string>

#include "lang/pack/extension_pack.h"
#include "lang/pack/metric_pack_factory.h"
#include "lang/pack/param_pack.h"
#include "lang/pack/text_pack.h"
#include "util/log.h"

namespace ostrel {

void WritePack(DataOutputX& out, const Pack& pack) {
  out.WriteShort(pack.GetPackType());
  pack.Write(out);
}

std::unique_ptr<Pack> ReadPack(DataInputX& in) {
  std::int16_t code = in.ReadShort();
  std::unique_ptr<Pack> pack = CreatePack(code);
  if (pack == nullptr) return nullptr;
  pack->Read(in);
  return pack;
}

std::unique_ptr<Pack> CreatePack(std::int16_t code) {
  switch (code) {
    case packtype::kParam:
      return std::make_unique<ParamPack>();
    case packtype::kText:
      return std::make_unique<TextPack>();
    case packtype::kExtension:
      return NewExtensionPack();
    default:
      // Codes not handled here fall through to the metric factory, whose null also becomes the
      // answer for unknown codes.
      return CreateMetricPack(code);
  }
}

Bytes ToBytesPack(const Pack& pack) {
  DataOutputX out;
  WritePack(out, pack);
  // The move selects the overload that hands over the buffer instead of copying it.
  return std::move(out).ToByteArray();
}

Bytes ToBytesPackECB(const Pack& pack, int block_size) {
  Bytes bytes = ToBytesPack(pack);
  if (block_size > 0) {
    // With a block size of 16, 20 bytes leave a rest of 4 and gain 12 zeros; 32 bytes gain none.
    std::size_t rest = bytes.size() % static_cast<std::size_t>(block_size);
    if (rest != 0) bytes.resize(bytes.size() + (static_cast<std::size_t>(block_size) - rest), 0);
  }
  return bytes;
}

Result<std::unique_ptr<Pack>> ToPack(const std::uint8_t* data, std::size_t len) {
  DataInputX in(data, len);
  try {
    return ReadPack(in);
  } catch (const std::exception& e) {
    log::Debug("Pack parse error", e.what());
    return Error(std::string("Pack parse error ") + e.what());
  }
}

}  // namespace ostrel
