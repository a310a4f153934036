// The common engine of the linked maps: a chained hash table whose entries are
// also kept in one ordered ring (insertion order unless a put mode moves them),
// with an optional maximum size that drops the entry at one end of the ring.
//
// Get, Put, Size and ToString take the map's lock. Iteration (range-for and
// the enumerators) runs without it: a map must not change while it is iterated.
#pragma once

#include <concepts>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "util/fault.h"
#include "util/plain_text.h"

namespace ostrel {

// Where a put links a new key and whether it moves an existing one.
enum class PutMode : int {
  kForceFirst = 1,  // existing: moved to the front; new: front; full: drop the last
  kForceLast = 2,   // existing: moved to the back; new: back; full: drop the first
  kFirst = 3,       // existing: stays; new: front; full: drop the last
  kLast = 4,        // existing: stays; new: back; full: drop the first (what Put uses)
};

inline constexpr int kMapDefaultCapacity = 101;
inline constexpr float kMapDefaultLoadFactor = 0.75f;

// Refuses a negative capacity or a load factor of 0 or less with a fault.
void CheckMapArguments(int capacity, float load_factor);
// The constructor functions' own fault boundary: writes "WA822" and the fault
// to the error log when debug logging is on.
void LogMapConstructionFault(const Fault& fault);

// Traits supply: Stored (the key type kept), Arg (the lookup type), Hash(arg)
// -> uint32 (stored in the entry), Equal(stored, arg), Text(stored),
// and kFaultWhenExhausted (enumerators fault with "no more next" instead of
// handing out an empty key or value).
template <typename Traits, typename V>
class LinkedHashMap {
 public:
  using Key = typename Traits::Stored;
  using KeyArg = typename Traits::Arg;

  struct Entry {
    Key key;
    std::uint32_t keyHash = 0;
    V value{};
    Entry* hash_next = nullptr;
    typename std::list<Entry>::iterator link;
  };
  using Ring = std::list<Entry>;
  using const_iterator = typename Ring::const_iterator;

  // An iterator over the ring: type 1 hands out keys, 2 values, 3 entries.
  class Enumer {
   public:
    static constexpr int kKeys = 1, kValues = 2, kEntries = 3;
    Enumer(const LinkedHashMap* parent, int type)
        : parent_(parent), entry_(parent->ring_.begin()), type_(type) {}
    int Type() const { return type_; }
    bool HasMoreElements() const { return entry_ != parent_->ring_.end(); }
    Key NextKey() {
      if (!HasMoreElements()) return Exhausted<Key>(Key{});
      return (entry_++)->key;
    }
    V NextValue() {
      if (!HasMoreElements()) return Exhausted<V>(parent_->none_);
      return (entry_++)->value;
    }
    V NextElement() { return NextValue(); }
    // The next entry, or null once exhausted.
    const Entry* NextEntry() {
      if (!HasMoreElements()) return Exhausted<const Entry*>(nullptr);
      return &*(entry_++);
    }
    // Names the text-keyed and integer-keyed maps give their enumerators.
    Key NextString() requires std::same_as<Key, std::string> { return NextKey(); }
    std::int32_t NextInt() requires(std::same_as<Key, std::int32_t> || std::same_as<Key, std::int64_t> ||
                                    std::same_as<V, std::int32_t>) {
      if constexpr (std::same_as<Key, std::string>) {
        return NextValue();
      } else {
        return static_cast<std::int32_t>(NextKey());
      }
    }
    std::int64_t NextLong() requires std::same_as<Key, std::int64_t> { return NextKey(); }

   private:
    template <typename T>
    T Exhausted(T empty) const {
      if constexpr (Traits::kFaultWhenExhausted) throw Fault("no more next");
      return empty;
    }
    const LinkedHashMap* parent_;
    const_iterator entry_;
    int type_;
  };

  explicit LinkedHashMap(int capacity = kMapDefaultCapacity, float load_factor = kMapDefaultLoadFactor,
                         V none = V{})
      : table_(static_cast<std::size_t>(capacity > 0 ? capacity : 1), nullptr),
        load_factor_(load_factor),
        threshold_(static_cast<int>(static_cast<float>(table_.size()) * load_factor)),
        none_(std::move(none)) {}
  LinkedHashMap(const LinkedHashMap&) = delete;
  LinkedHashMap& operator=(const LinkedHashMap&) = delete;
  ~LinkedHashMap() = default;

  // The stored value, or the map's empty value (NONE) when the key is absent.
  V Get(const KeyArg& key) const {
    std::lock_guard lock(mu_);
    const Entry* e = Find(key);
    return e ? e->value : none_;
  }
  bool ContainsKey(const KeyArg& key) const {
    std::lock_guard lock(mu_);
    return Find(key) != nullptr;
  }
  // Inserts or replaces; returns the previous value, or NONE for a new key.
  V Put(const KeyArg& key, V value, PutMode mode = PutMode::kLast) {
    std::lock_guard lock(mu_);
    return PutLocked(key, std::move(value), mode);
  }
  int Size() const {
    std::lock_guard lock(mu_);
    return count_;
  }
  bool IsEmpty() const { return Size() == 0; }
  // 0 or less: unbounded; otherwise the most entries kept.
  LinkedHashMap& SetMax(int max) {
    std::lock_guard lock(mu_);
    max_ = max;
    return *this;
  }
  int Max() const {
    std::lock_guard lock(mu_);
    return max_;
  }
  int Capacity() const {
    std::lock_guard lock(mu_);
    return static_cast<int>(table_.size());
  }
  int Threshold() const {
    std::lock_guard lock(mu_);
    return threshold_;
  }
  const V& None() const { return none_; }

  Enumer Keys() const { return Enumer(this, Enumer::kKeys); }
  Enumer Values() const { return Enumer(this, Enumer::kValues); }
  Enumer Entries() const { return Enumer(this, Enumer::kEntries); }
  const_iterator begin() const { return ring_.begin(); }
  const_iterator end() const { return ring_.end(); }

  // "{k=v, k=v}" in ring order.
  std::string ToString() const {
    std::lock_guard lock(mu_);
    std::string out = "{";
    bool first = true;
    for (const Entry& e : ring_) {
      if (!first) out += ", ";
      first = false;
      out += Traits::Text(e.key);
      if constexpr (!std::is_empty_v<V>) {
        out += '=';
        out += PlainText(e.value);
      }
    }
    return out + "}";
  }

 protected:
  V PutLocked(const KeyArg& key, V value, PutMode mode) {
    std::uint32_t h = Traits::Hash(key);
    std::size_t index = h % table_.size();
    for (Entry* e = table_[index]; e != nullptr; e = e->hash_next) {
      if (e->keyHash == h && Traits::Equal(e->key, key)) {
        V old = std::exchange(e->value, std::move(value));
        if (mode == PutMode::kForceFirst && e->link != ring_.begin()) {
          ring_.splice(ring_.begin(), ring_, e->link);
        } else if (mode == PutMode::kForceLast && std::next(e->link) != ring_.end()) {
          ring_.splice(ring_.end(), ring_, e->link);
        }
        return old;
      }
    }
    bool at_front = mode == PutMode::kForceFirst || mode == PutMode::kFirst;
    if (max_ > 0) {
      while (count_ >= max_ && count_ > 0) Remove(at_front ? std::prev(ring_.end()) : ring_.begin());
    }
    if (count_ >= threshold_) {
      Rehash();
      index = h % table_.size();
    }
    auto it = ring_.emplace(at_front ? ring_.begin() : ring_.end(),
                            Entry{Key(key), h, std::move(value), nullptr, {}});
    Entry& e = *it;
    e.link = it;
    e.hash_next = table_[index];
    table_[index] = &e;
    ++count_;
    return none_;
  }

  bool ContainsKeyLocked(const KeyArg& key) const { return Find(key) != nullptr; }

  mutable std::mutex mu_;

 private:
  const Entry* Find(const KeyArg& key) const {
    std::uint32_t h = Traits::Hash(key);
    for (const Entry* e = table_[h % table_.size()]; e != nullptr; e = e->hash_next) {
      if (e->keyHash == h && Traits::Equal(e->key, key)) return e;
    }
    return nullptr;
  }

  void Remove(typename Ring::iterator it) {
    Entry* target = &*it;
    Entry** slot = &table_[target->keyHash % table_.size()];
    while (*slot != nullptr && *slot != target) slot = &(*slot)->hash_next;
    if (*slot == target) *slot = target->hash_next;
    ring_.erase(it);
    --count_;
  }

  // Twice the capacity plus one; entries move to their new buckets by the
  // stored hash (walking old buckets from the last), the ring is untouched.
  void Rehash() {
    std::size_t old_capacity = table_.size();
    std::size_t new_capacity = old_capacity * 2 + 1;
    std::vector<Entry*> next(new_capacity, nullptr);
    for (std::size_t i = old_capacity; i-- > 0;) {
      for (Entry* e = table_[i]; e != nullptr;) {
        Entry* following = e->hash_next;
        std::size_t index = e->keyHash % new_capacity;
        e->hash_next = next[index];
        next[index] = e;
        e = following;
      }
    }
    table_ = std::move(next);
    threshold_ = static_cast<int>(static_cast<float>(new_capacity) * load_factor_);
  }

  std::vector<Entry*> table_;
  Ring ring_;
  int count_ = 0;
  float load_factor_;
  int threshold_;
  int max_ = 0;
  V none_;
};

}  // namespace ostrel
