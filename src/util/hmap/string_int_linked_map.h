// StringIntLinkedMap: text keys, 32-bit values (the header of ExtensionPack).
#pragma once

#include <cstdint>
#include <string_view>

#include "util/hmap/linked_hash_map.h"
#include "util/hmap/map_traits.h"

namespace ostrel {

class StringIntLinkedMap : public LinkedHashMap<StringKeyTraits, std::int32_t> {
 public:
  using Base = LinkedHashMap<StringKeyTraits, std::int32_t>;
  using StringIntLinkedEnumer = Base::Enumer;
  static constexpr std::int32_t NONE = 0;

  StringIntLinkedMap() : Base(kMapDefaultCapacity, kMapDefaultLoadFactor, NONE) {}

  // An empty key is not stored; returns the previous value or NONE.
  std::int32_t Put(std::string_view key, std::int32_t value, PutMode mode = PutMode::kLast) {
    if (key.empty()) return NONE;
    return Base::Put(key, value, mode);
  }
};

}  // namespace ostrel
