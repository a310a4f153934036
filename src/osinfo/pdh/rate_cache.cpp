/*
 * Holds two maps behind one mutex: values of arbitrary type that live as long as they are used,
 * and integers that expire by age. Times come from one replaceable clock. Loading or saving a
 * value renews it; the sweep for unused values runs inside a save, so without saves nothing is
 * dropped.
 */
#include "osinfo/pdh/rate_cache.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <utility>

#include "util/no_destructor.h"

namespace ostrel::pdh {
namespace {

constexpr std::int64_t kIntLifeMs = 60'000;
constexpr std::int64_t kUnusedLifeMs = 10 * 60'000;
constexpr std::int64_t kSweepEveryMs = 60'000;

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::atomic<CacheClock> g_clock{nullptr};

std::int64_t CacheNow() {
  CacheClock c = g_clock.load();
  return c ? c() : SteadyMs();
}

struct Entry {
  std::any value;
  std::int64_t used_ms = 0;  // last loaded or saved
};

struct Caches {
  std::mutex mutex;
  std::map<std::string, Entry> values;
  std::int64_t swept_ms = 0;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> ints;  // value, stored at (ms)
};

Caches& TheCaches() {
  static NoDestructor<Caches> caches;
  return *caches;
}

}  // namespace

std::optional<std::any> LoadCache(const std::string& key) {
  std::int64_t now = CacheNow();
  auto& c = TheCaches();
  std::lock_guard lock(c.mutex);
  auto it = c.values.find(key);
  if (it == c.values.end()) return std::nullopt;
  // A load counts as use, so a value that is read but not saved again still survives the sweep.
  it->second.used_ms = now;
  return it->second.value;
}

void SaveCache(const std::string& key, std::any value) {
  std::int64_t now = CacheNow();
  auto& c = TheCaches();
  std::lock_guard lock(c.mutex);
  c.values[key] = Entry{std::move(value), now};
  // One sweep a minute keeps a save cheap however many entries there are.
  if (now - c.swept_ms < kSweepEveryMs && now >= c.swept_ms) return;
  // Reached when a minute has passed, or when the clock reads earlier than the last sweep, as
  // after a change of clock; without that second case sweeps would pause until the clock caught
  // up.
  c.swept_ms = now;
  std::erase_if(c.values, [&](const auto& e) { return now - e.second.used_ms >= kUnusedLifeMs; });
}

std::size_t CacheSize() {
  auto& c = TheCaches();
  std::lock_guard lock(c.mutex);
  return c.values.size();
}

void SetCacheClockForTest(CacheClock clock) { g_clock.store(clock); }

void PutIntValue(const std::string& key, std::int64_t n) {
  std::int64_t now = CacheNow();
  auto& c = TheCaches();
  std::lock_guard lock(c.mutex);
  c.ints[key] = {n, now};
}

std::int64_t GetIntValue(const std::string& key) {
  std::int64_t now = CacheNow();
  auto& c = TheCaches();
  std::lock_guard lock(c.mutex);
  auto it = c.ints.find(key);
  // Stored at 5,000 ms, n is returned up to 64,999 and 0 from 65,000 on. A missing key and a
  // stored 0 look the same to the caller.
  if (it == c.ints.end() || now - it->second.second >= kIntLifeMs) return 0;
  return it->second.first;
}

}  // namespace ostrel::pdh
