// ExtensionPack and SMExtension (both 5632): extension data keyed by numbers.
// The reader makes an ExtensionPack of the code; the agent sends SMExtension
// (the web check).
#pragma once

#include <cstdint>
#include <memory>

#include "lang/pack/pack.h"
#include "lang/value/int_map_value.h"
#include "lang/value/map_value.h"
#include "util/hmap/string_int_linked_map.h"

namespace ostrel {

class ExtensionPack final : public Pack {
 public:
  bool IsProjectWide = false;
  StringIntLinkedMap Header;  // texts to 32-bit numbers, NONE 0
  std::shared_ptr<IntMapValue> Value = NewIntMapValue();
  std::shared_ptr<MapValue> Meta = std::make_shared<MapValue>();

  std::int16_t GetPackType() const override { return packtype::kExtension; }
  // Version byte 1, IsProjectWide, Header (decimal count, then text key and int
  // per entry), Value (81 + body), Meta (80 + body).
  void Write(DataOutputX& out) const override;
  // The version byte is ignored; Header is rebuilt in arrival order. A header
  // count that is negative or above the bytes left, or a Value/Meta of another
  // type, is a fault.
  void Read(DataInputX& in) override;
};

// An ExtensionPack with all three containers empty.
std::unique_ptr<ExtensionPack> NewExtensionPack();

class SMExtension final : public Pack {
 public:
  std::uint8_t ver = 1;
  bool isProjectwide = false;
  std::shared_ptr<IntMapValue> values = NewIntMapValue();
  std::shared_ptr<IntMapValue> meta = NewIntMapValue();
  std::shared_ptr<IntMapValue> header = NewIntMapValue();

  std::int16_t GetPackType() const override { return packtype::kExtension; }
  // ver, isProjectwide, then header, values, meta (each 81 + body).
  void Write(DataOutputX& out) const override;
  // A map position holding another type is a fault.
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
