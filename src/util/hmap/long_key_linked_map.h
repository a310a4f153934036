// LongKeyLinkedMap: 64-bit keys, any values.
#pragma once

#include <memory>

#include "util/hmap/linked_hash_map.h"
#include "util/hmap/map_traits.h"

namespace ostrel {

// Specialises the shared linked map for 64-bit keys and validates explicit constructor arguments.
// The factory functions turn a refused argument into a null pointer, so their callers must test
// the result.
template <typename V>
class LongKeyLinkedMap : public LinkedHashMap<LongKeyTraits, V> {
 public:
  using Base = LinkedHashMap<LongKeyTraits, V>;
  using LongKeyLinkedEnumer = typename Base::Enumer;
  LongKeyLinkedMap() = default;
  // The comma operator runs the check before the base builds its table, which would otherwise
  // quietly turn a negative capacity into one bucket.
  LongKeyLinkedMap(int capacity, float load_factor)
      : Base((CheckMapArguments(capacity, load_factor), capacity), load_factor) {}
};

template <typename V>
std::unique_ptr<LongKeyLinkedMap<V>> NewLongKeyLinkedMap(int capacity, float load_factor) {
  try {
    return std::make_unique<LongKeyLinkedMap<V>>(capacity, load_factor);
  } catch (const Fault& f) {
    LogMapConstructionFault(f);
    return nullptr;
  }
}

template <typename V>
std::unique_ptr<LongKeyLinkedMap<V>> NewLongKeyLinkedMapDefault() {
  return NewLongKeyLinkedMap<V>(kMapDefaultCapacity, kMapDefaultLoadFactor);
}

}  // namespace ostrel
