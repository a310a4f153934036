// IntKeyLinkedMap: 32-bit keys, any values (the table of IntMapValue).
#pragma once

#include <memory>

#include "util/hmap/linked_hash_map.h"
#include "util/hmap/map_traits.h"

namespace ostrel {

template <typename V>
class IntKeyLinkedMap : public LinkedHashMap<IntKeyTraits, V> {
 public:
  using Base = LinkedHashMap<IntKeyTraits, V>;
  using IntKeyLinkedEnumer = typename Base::Enumer;
  IntKeyLinkedMap() = default;
  // Faults on a negative capacity or a load factor of 0 or less; 0 buckets count as 1.
  IntKeyLinkedMap(int capacity, float load_factor)
      : Base((CheckMapArguments(capacity, load_factor), capacity), load_factor) {}
};

// No map (null) for refused arguments, after logging "WA822" when debugging.
template <typename V>
std::unique_ptr<IntKeyLinkedMap<V>> NewIntKeyLinkedMap(int capacity, float load_factor) {
  try {
    return std::make_unique<IntKeyLinkedMap<V>>(capacity, load_factor);
  } catch (const Fault& f) {
    LogMapConstructionFault(f);
    return nullptr;
  }
}

template <typename V>
std::unique_ptr<IntKeyLinkedMap<V>> NewIntKeyLinkedMapDefault() {
  return NewIntKeyLinkedMap<V>(kMapDefaultCapacity, kMapDefaultLoadFactor);
}

}  // namespace ostrel
