// StringKeyLinkedMap: text keys, any values (the table of MapValue and ParamPack).
#pragma once

#include "util/hmap/linked_hash_map.h"
#include "util/hmap/map_traits.h"

namespace ostrel {

template <typename V>
class StringKeyLinkedMap : public LinkedHashMap<StringKeyTraits, V> {
 public:
  using Base = LinkedHashMap<StringKeyTraits, V>;
  using StringKeyEnumerImpl = typename Base::Enumer;
  // 101 buckets, load factor 0.75, threshold 75, unbounded.
  StringKeyLinkedMap() = default;
};

}  // namespace ostrel
