// The texts behind text hashes, as the agent's text packs announce them, so
// that decoded packs can show a hash together with its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace ostrel::collector {

// Keyed by the text kind (Div) and the hash. Bounded: once it holds
// `max_entries` texts, the oldest one goes for each new one. Safe to share
// between threads.
class TextTable {
 public:
  explicit TextTable(std::size_t max_entries = 100000) : max_entries_(max_entries) {}

  void Add(std::uint8_t div, std::int32_t hash, std::string text);
  std::optional<std::string> Find(std::uint8_t div, std::int32_t hash) const;
  // The text of a hash whatever its kind (for hashes inside values, which
  // carry no kind); the lowest kind wins when several match.
  std::optional<std::string> FindAny(std::int32_t hash) const;
  std::size_t Size() const;

 private:
  using Key = std::pair<std::int32_t, std::uint8_t>;  // hash first, for FindAny
  const std::size_t max_entries_;
  mutable std::mutex mu_;
  std::map<Key, std::string> texts_;
  std::deque<Key> order_;  // insertion order of the keys in texts_
};

}  // namespace ostrel::collector
