#include "osinfo/pdh/rate_cache.h"

#include <map>
#include <mutex>
#include <utility>

#include "util/clock.h"
#include "util/no_destructor.h"

namespace ostrel::pdh {
namespace {

constexpr std::int64_t kIntLifeMs = 60'000;

struct Caches {
  std::mutex mutex;
  std::map<std::string, std::any> values;
  std::map<std::string, std::pair<std::int64_t, std::int64_t>> ints;  // value, stored at (ms)
};

Caches& TheCaches() {
  static NoDestructor<Caches> caches;
  return *caches;
}

}  // namespace

std::optional<std::any> LoadCache(const std::string& key) {
  auto& c = TheCaches();
  std::lock_guard lock(c.mutex);
  auto it = c.values.find(key);
  if (it == c.values.end()) return std::nullopt;
  return it->second;
}

void SaveCache(const std::string& key, std::any value) {
  auto& c = TheCaches();
  std::lock_guard lock(c.mutex);
  c.values[key] = std::move(value);
}

void PutIntValue(const std::string& key, std::int64_t n) {
  std::int64_t now = SysNow();
  auto& c = TheCaches();
  std::lock_guard lock(c.mutex);
  c.ints[key] = {n, now};
}

std::int64_t GetIntValue(const std::string& key) {
  std::int64_t now = SysNow();
  auto& c = TheCaches();
  std::lock_guard lock(c.mutex);
  auto it = c.ints.find(key);
  if (it == c.ints.end() || now - it->second.second >= kIntLifeMs) return 0;
  return it->second.first;
}

}  // namespace ostrel::pdh
