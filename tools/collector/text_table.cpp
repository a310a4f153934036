/*
 * Keeps a map of texts and a queue of their keys in step under one lock, so that Add can drop the
 * oldest key once the map outgrows its bound.
 */
#include "collector/text_table.h"

namespace ostrel::collector {

void TextTable::Add(std::uint8_t div, std::int32_t hash, std::string text) {
  std::lock_guard lock(mu_);
  Key key{hash, div};
  auto [it, inserted] = texts_.insert_or_assign(key, std::move(text));
  // A replaced text keeps its place in order_; queuing the key again would list it twice.
  if (!inserted) return;
  order_.push_back(key);
  while (texts_.size() > max_entries_ && !order_.empty()) {
    texts_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<std::string> TextTable::Find(std::uint8_t div, std::int32_t hash) const {
  std::lock_guard lock(mu_);
  auto it = texts_.find(Key{hash, div});
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> TextTable::FindAny(std::int32_t hash) const {
  std::lock_guard lock(mu_);
  // Kind 0 is the smallest key of a hash, so this finds its lowest kind or passes on to a larger
  // hash.
  auto it = texts_.lower_bound(Key{hash, 0});
  if (it == texts_.end() || it->first.first != hash) return std::nullopt;
  return it->second;
}

std::size_t TextTable::Size() const {
  std::lock_guard lock(mu_);
  return texts_.size();
}

}  // namespace ostrel::collector
