/*
 * Turns the bytes of an agent's pack into a Pack object. DecodeAgentPack looks at the leading type
 * code: a few codes are built by CreateAgentPack and read here, while the rest go to the general
 * ToPack.
 */
#include "collector/agent_pack.h"

#include <exception>
#include <string>

#include "lang/pack/attr_pack.h"
#include "lang/pack/extension_pack.h"
#include "lang/pack/metric_pack_factory.h"
#include "lang/pack/pack_io.h"
#include "lang/pack/tag_count_pack.h"

namespace ostrel::collector {
namespace {

// The codes whose agent form the general factory does not make.
bool ReadByCode(std::int16_t code) {
  return code == packtype::kExtension || code == packtype::kTagCount || code == packtype::kAttr ||
         code == packtype::kTcpPerf;
}

}  // namespace

std::unique_ptr<Pack> CreateAgentPack(std::int16_t code) {
  switch (code) {
    case packtype::kExtension:
      return std::make_unique<SMExtension>();
    case packtype::kTagCount:
      return std::make_unique<TagCountPack>();
    case packtype::kAttr:
      return std::make_unique<AttrPack>();
    default:
      // The metric factory is asked first; the general one is used only when it gives null.
      if (auto pack = CreateAnyMetricPack(code)) return pack;
      return CreatePack(code);
  }
}

Result<std::unique_ptr<Pack>> DecodeAgentPack(const std::uint8_t* data, std::size_t len) {
  DataInputX in(data, len);
  std::int16_t code = in.ReadShort();
  // ToPack gets the bytes from the start again, since `in` has already moved past the code.
  if (!ReadByCode(code)) return ToPack(data, len);
  try {
    std::unique_ptr<Pack> pack = CreateAgentPack(code);
    pack->Read(in);
    return pack;
  } catch (const std::exception& e) {
    return Error(std::string("Pack parse error ") + e.what());
  }
}

}  // namespace ostrel::collector
