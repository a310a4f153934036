// LinkedMap and LinkedSet: keys that supply their own hash and equality.
#pragma once

#include "util/hmap/linked_hash_map.h"
#include "util/hmap/map_traits.h"

namespace ostrel {

template <LinkedKey K, typename V>
class LinkedMap : public LinkedHashMap<LinkedKeyTraits<K>, V> {
 public:
  using Base = LinkedHashMap<LinkedKeyTraits<K>, V>;
  using EnumerImpl = typename Base::Enumer;
  LinkedMap() = default;
  LinkedMap& SetMax(int max) {
    Base::SetMax(max);
    return *this;
  }
};

// A set entry holds a key and no value.
struct NoValue {};

template <LinkedKey K>
class LinkedSet : public LinkedHashMap<LinkedKeyTraits<K>, NoValue> {
 public:
  using Base = LinkedHashMap<LinkedKeyTraits<K>, NoValue>;
  using EnumerSetImpl = typename Base::Enumer;
  LinkedSet() = default;
  LinkedSet& SetMax(int max) {
    Base::SetMax(max);
    return *this;
  }
  // Adds the key at the back (an existing key keeps its place); true when it was new.
  bool Put(const K& key, PutMode mode = PutMode::kLast) {
    std::lock_guard lock(this->mu_);
    bool had = Base::ContainsKeyLocked(key);
    Base::PutLocked(key, NoValue{}, mode);
    return !had;
  }
  bool Contains(const K& key) const { return Base::ContainsKey(key); }
};

}  // namespace ostrel
