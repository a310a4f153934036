/*
 * Exercises hash maps that also remember the order of their entries, for string, integer and
 * user-defined keys, and the matching set. Put appends a new key by default, replaces an existing
 * one where it stands, and evicts from an end once a maximum is set. Iteration, the text form and
 * the enumerators follow that order, so most tests read it back to see what Put did. Growth and
 * concurrent puts must lose no entry.
 */
#include "util/hmap/linked_map.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "util/hmap/int_key_linked_map.h"
#include "util/hmap/long_key_linked_map.h"
#include "util/hmap/string_int_linked_map.h"
#include "util/hmap/string_key_linked_map.h"

namespace ostrel {
namespace {

std::string Key(int i) { return std::string("k") + std::to_string(i); }

// Joins the keys in iteration order without a separator, which stays readable because the tests
// use one-letter keys. It needs a key type that can be appended to a string.
template <typename Map>
std::string Order(const Map& m) {
  std::string out;
  for (const auto& e : m) out += e.key;
  return out;
}

TEST(StringKeyLinkedMap, KeepsInsertionOrderAndPlaceOnReplace) {
  StringKeyLinkedMap<int> m;
  EXPECT_EQ(m.Put("a", 1), 0);
  m.Put("b", 2);
  m.Put("c", 3);
  EXPECT_EQ(m.Put("a", 9), 1);  // previous value
  EXPECT_EQ(Order(m), "abc");
  EXPECT_EQ(m.Get("a"), 9);
  EXPECT_EQ(m.Size(), 3);
  EXPECT_FALSE(m.ContainsKey("z"));
}

TEST(StringKeyLinkedMap, MaxDropsTheOldest) {
  StringKeyLinkedMap<int> m;
  // The maximum limits the entry count and is separate from the capacity, which only sizes the
  // table.
  m.SetMax(2);
  m.Put("a", 1);
  m.Put("b", 2);
  m.Put("c", 3);
  EXPECT_EQ(Order(m), "bc");
  EXPECT_EQ(m.Size(), 2);
  EXPECT_FALSE(m.ContainsKey("a"));
  m.Put("b", 5);  // replacing never evicts
  EXPECT_EQ(Order(m), "bc");
}

// Start with a, b, c in a map of max 3, then put `key` in `mode`.
TEST(StringKeyLinkedMap, PutModes) {
  struct Case {
    PutMode mode;
    const char* key;
    const char* order;
  };
  // The two force modes move a key that is already there, while kFirst and kLast leave it in
  // place. A new key goes to the named end and the entry at the other end is dropped: d put first
  // turns abc into dab, d put last turns it into bcd.
  const Case cases[] = {
      {PutMode::kForceFirst, "b", "bac"}, {PutMode::kForceFirst, "a", "abc"},
      {PutMode::kForceFirst, "d", "dab"}, {PutMode::kForceLast, "b", "acb"},
      {PutMode::kForceLast, "c", "abc"},  {PutMode::kForceLast, "d", "bcd"},
      {PutMode::kFirst, "b", "abc"},      {PutMode::kFirst, "d", "dab"},
      {PutMode::kLast, "b", "abc"},       {PutMode::kLast, "d", "bcd"},
  };
  for (const auto& c : cases) {
    StringKeyLinkedMap<int> m;
    m.SetMax(3);
    for (const char* k : {"a", "b", "c"}) m.Put(k, 0);
    m.Put(c.key, 1, c.mode);
    EXPECT_EQ(Order(m), c.order) << static_cast<int>(c.mode) << " " << c.key;
    // The value is replaced in every mode, even where the order stays as it was.
    EXPECT_EQ(m.Get(c.key), 1);
    EXPECT_EQ(m.Size(), 3);
  }
}

TEST(StringKeyLinkedMap, GrowthKeepsOrderAndEveryKey) {
  StringKeyLinkedMap<int> m;
  // The threshold is three quarters of the capacity, rounded down: 101 gives 75.
  EXPECT_EQ(m.Capacity(), 101);
  EXPECT_EQ(m.Threshold(), 75);
  for (int i = 0; i < 75; ++i) m.Put(Key(i), i);
  EXPECT_EQ(m.Capacity(), 101);
  m.Put("k75", 75);  // the 76th key arrives with count at the threshold
  EXPECT_EQ(m.Capacity(), 203);
  EXPECT_EQ(m.Threshold(), 152);
  // Each growth doubles the capacity and adds one, so it goes 203, 407, 815. At 407 the threshold
  // is 305, too low for 400 keys, hence the last step.
  for (int i = 76; i < 400; ++i) m.Put(Key(i), i);
  EXPECT_EQ(m.Capacity(), 815);
  EXPECT_EQ(m.Threshold(), 611);
  // Growth places entries in new buckets, so both the order and the lookup of every key are
  // checked again.
  int expect = 0;
  for (const auto& e : m) {
    ASSERT_EQ(e.key, Key(expect));
    ASSERT_EQ(e.value, expect);
    ++expect;
  }
  EXPECT_EQ(expect, 400);
  for (int i = 0; i < 400; ++i) ASSERT_EQ(m.Get(Key(i)), i);
}

TEST(StringKeyLinkedMap, TextForm) {
  StringKeyLinkedMap<int> m;
  EXPECT_EQ(m.ToString(), "{}");
  m.Put("x", 1);
  m.Put("y", 2);
  EXPECT_EQ(m.ToString(), "{x=1, y=2}");
}

TEST(StringKeyLinkedMap, Enumerators) {
  StringKeyLinkedMap<int> m;
  m.Put("a", 1);
  m.Put("b", 2);
  auto keys = m.Keys();
  std::string seen;
  while (keys.HasMoreElements()) seen += keys.NextString();
  EXPECT_EQ(seen, "ab");
  EXPECT_EQ(keys.NextString(), "");  // exhausted: empty
  auto values = m.Values();
  EXPECT_EQ(values.NextElement(), 1);
  EXPECT_EQ(values.NextElement(), 2);
  auto entries = m.Entries();
  EXPECT_EQ(entries.NextEntry()->key, "a");
  // Steps past the second and last entry, so that the next call finds the end and gives a null
  // pointer.
  entries.NextEntry();
  EXPECT_EQ(entries.NextEntry(), nullptr);
}

TEST(StringKeyLinkedMap, ConcurrentPutsAreAllKept) {
  StringKeyLinkedMap<int> m;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m, t] {
      // The thread number in the key keeps the four sets apart, so 4 * 500 distinct keys must
      // remain.
      for (int i = 0; i < 500; ++i) m.Put(std::to_string(t) + std::string(":") + std::to_string(i), i);
    });
  }
  // Destroying the jthreads joins them, so the size is read only after the last Put.
  threads.clear();
  EXPECT_EQ(m.Size(), 2000);
}

TEST(StringIntLinkedMap, EmptyKeyIsNotStored) {
  StringIntLinkedMap m;
  // An empty key is refused quietly, with NONE as the result. A missing key also gives NONE, so
  // the result alone does not tell the two apart.
  EXPECT_EQ(m.Put("", 7), StringIntLinkedMap::NONE);
  EXPECT_EQ(m.Size(), 0);
  m.Put("a", 3);
  EXPECT_EQ(m.Put("a", 4), 3);
  EXPECT_EQ(m.Get("missing"), StringIntLinkedMap::NONE);
  auto values = m.Values();
  EXPECT_EQ(values.NextInt(), 4);
}

TEST(IntKeyLinkedMap, SignBitIsMaskedForTheBucket) {
  auto m = NewIntKeyLinkedMapDefault<std::string>();
  ASSERT_NE(m, nullptr);
  // Both keys fall into the same bucket of the default table, so the lookups below work only if
  // the keys themselves are compared.
  EXPECT_EQ(IntKeyTraits::Hash(-1) % 101, IntKeyTraits::Hash(2147483647) % 101);
  m->Put(-1, "minus");
  m->Put(2147483647, "max");
  EXPECT_EQ(m->Get(-1), "minus");
  EXPECT_EQ(m->Get(2147483647), "max");
  EXPECT_EQ(m->ToString(), "{-1=minus, 2147483647=max}");
}

TEST(IntKeyLinkedMap, ExhaustedEnumeratorFaults) {
  IntKeyLinkedMap<int> m;
  m.Put(5, 1);
  auto keys = m.Keys();
  ASSERT_TRUE(keys.HasMoreElements());
  EXPECT_EQ(keys.NextInt(), 5);
  EXPECT_FALSE(keys.HasMoreElements());
  try {
    // An exhausted integer enumerator throws, unlike the string one, which returns an empty
    // string.
    keys.NextInt();
    FAIL() << "no fault";
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "no more next");
  }
}

TEST(IntKeyLinkedMap, ConstructorArguments) {
  // A negative capacity or a zero load factor gives a null pointer, not an exception, so callers
  // must check the result.
  EXPECT_EQ(NewIntKeyLinkedMap<int>(-1, 0.75f), nullptr);
  EXPECT_EQ(NewIntKeyLinkedMap<int>(10, 0.0f), nullptr);
  // Capacity 0 is accepted and raised to 1.
  auto one = NewIntKeyLinkedMap<int>(0, 0.75f);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->Capacity(), 1);
  one->Put(1, 1);  // threshold 0: grows at once
  one->Put(2, 2);
  EXPECT_EQ(one->Get(1), 1);
  EXPECT_EQ(one->Get(2), 2);
  EXPECT_EQ(NewLongKeyLinkedMap<int>(-5, 0.75f), nullptr);
}

TEST(LongKeyLinkedMap, MaxAndText) {
  auto m = NewLongKeyLinkedMapDefault<int>();
  m->SetMax(2);
  m->Put(1LL << 40, 1);
  m->Put(-(1LL << 40), 2);
  // The third key pushes out 2^40, the oldest, and the negative key stays.
  m->Put(3, 3);
  EXPECT_EQ(m->Size(), 2);
  EXPECT_EQ(m->ToString(), "{-1099511627776=2, 3=3}");
}

// Supplies the Hash, Equals and ToString that the generic map and set use. Equal keys must give
// equal hashes or a lookup would search the wrong bucket.
struct PairKey {
  int a = 0;
  int b = 0;
  std::uint32_t Hash() const { return static_cast<std::uint32_t>(a * 31 + b); }
  bool Equals(const PairKey& o) const { return a == o.a && b == o.b; }
  std::string ToString() const { return std::to_string(a) + "/" + std::to_string(b); }
};

TEST(LinkedMap, OwnHashAndEquality) {
  LinkedMap<PairKey, int> m;
  m.SetMax(2).Put({1, 2}, 10);
  m.Put({2, 1}, 20);
  // Replacing the value does not renew the key's place, so {1,2} stays the oldest even though it
  // was written last.
  m.Put({1, 2}, 11);
  EXPECT_EQ(m.Get({1, 2}), 11);
  m.Put({3, 3}, 30);  // drops {1,2}, the oldest
  EXPECT_FALSE(m.ContainsKey({1, 2}));
  EXPECT_EQ(m.ToString(), "{2/1=20, 3/3=30}");
}

TEST(LinkedSet, KeysOnly) {
  LinkedSet<PairKey> s;
  EXPECT_TRUE(s.Put({1, 1}));
  // Put reports whether the key was new, and a repeated key leaves the set as it was.
  EXPECT_FALSE(s.Put({1, 1}));
  EXPECT_TRUE(s.Put({2, 2}));
  EXPECT_TRUE(s.Contains({2, 2}));
  EXPECT_EQ(s.Size(), 2);
  EXPECT_EQ(s.ToString(), "{1/1, 2/2}");
  auto keys = s.Keys();
  EXPECT_EQ(keys.NextKey().a, 1);
}

}  // namespace
}  // namespace ostrel
