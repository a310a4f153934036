// Matches waiting for the log event task, bounded by count and by bytes. Lines may be up
// to 64 KiB, so a count alone lets an uncollected backlog grow to hundreds of MiB; each
// name gets a byte budget of its own and all names share a total one. When a bound is
// passed the oldest entries go (of the name that was added to, or, for the total, of the
// name holding the most bytes), and the names that lost entries are told to the caller.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ostrel::osinfo {

struct WaitingLimits {
  std::size_t count_per_name = 10000;
  std::size_t bytes_per_name = 4 * 1024 * 1024;
  std::size_t bytes_total = 16 * 1024 * 1024;
};

template <typename T>
class WaitingMatches {
 public:
  explicit WaitingMatches(WaitingLimits limits = {}) : limits_(limits) {}

  void SetLimits(WaitingLimits limits) { limits_ = limits; }
  const WaitingLimits& Limits() const { return limits_; }

  // Adds an entry of about `bytes` bytes under `name`; the names that lost entries.
  std::set<std::string> Add(const std::string& name, T item, std::size_t bytes) {
    std::set<std::string> dropped;
    List& list = lists_[name];
    list.entries.push_back(Entry{next_++, bytes, std::move(item)});
    list.bytes += bytes;
    total_ += bytes;
    while (list.entries.size() > 1 &&
           (list.entries.size() > limits_.count_per_name || list.bytes > limits_.bytes_per_name)) {
      DropOldest(list);
      dropped.insert(name);
    }
    while (total_ > limits_.bytes_total) {
      auto biggest = std::max_element(lists_.begin(), lists_.end(),
                                      [](const auto& a, const auto& b) { return a.second.bytes < b.second.bytes; });
      if (biggest->second.entries.size() <= 1 && biggest->first == name) break;  // keep the newest
      DropOldest(biggest->second);
      dropped.insert(biggest->first);
    }
    return dropped;
  }

  // Every entry, in the order added, and an empty store.
  std::vector<std::pair<std::string, T>> Take() {
    std::vector<std::pair<std::uint64_t, std::pair<std::string, T>>> all;
    for (auto& [name, list] : lists_)
      for (auto& e : list.entries) all.push_back({e.seq, {name, std::move(e.item)}});
    lists_.clear();
    total_ = 0;
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, T>> out;
    out.reserve(all.size());
    for (auto& [seq, entry] : all) out.push_back(std::move(entry));
    return out;
  }

  std::size_t Bytes() const { return total_; }
  std::size_t Count() const {
    std::size_t n = 0;
    for (const auto& [name, list] : lists_) n += list.entries.size();
    return n;
  }

 private:
  struct Entry {
    std::uint64_t seq;
    std::size_t bytes;
    T item;
  };
  struct List {
    std::deque<Entry> entries;
    std::size_t bytes = 0;
  };

  void DropOldest(List& list) {
    list.bytes -= list.entries.front().bytes;
    total_ -= list.entries.front().bytes;
    list.entries.pop_front();
  }

  WaitingLimits limits_;
  std::map<std::string, List> lists_;
  std::size_t total_ = 0;
  std::uint64_t next_ = 0;
};

}  // namespace ostrel::osinfo
