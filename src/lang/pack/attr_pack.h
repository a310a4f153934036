// AttrPack (12305): server attributes as one map.
#pragma once

#include <memory>

#include "lang/pack/pack.h"
#include "lang/value/map_value.h"

namespace ostrel {

class AttrPack final : public Pack {
 public:
  std::shared_ptr<MapValue> Attr = std::make_shared<MapValue>();

  std::int16_t GetPackType() const override { return packtype::kAttr; }
  // Version byte 1, then Attr (80 + body).
  void Write(DataOutputX& out) const override;
  // The version byte is ignored; a value that is not a map is a fault.
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
