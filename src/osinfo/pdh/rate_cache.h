// The process-wide caches of the counter readers: the previous raw sample of each counter
// path (and the previous process measurement), and short-lived integers. One lock guards both.
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::pdh {

// The entry under key, if any.
std::optional<std::any> LoadCache(const std::string& key);
// Replaces the entry under key. Entries neither loaded nor saved for 10 minutes (the
// counters of vanished interfaces, mounts and containers) are dropped.
void SaveCache(const std::string& key, std::any value);
// How many entries the cache holds.
std::size_t CacheSize();

// Tests replace the cache's steady clock (milliseconds); nullptr restores it.
using CacheClock = std::int64_t (*)();
void SetCacheClockForTest(CacheClock clock);

// Stores n with the time of storing (the cache's steady clock, so that a step of the system
// time neither ages nor revives it).
void PutIntValue(const std::string& key, std::int64_t n);
// n when stored less than 60 seconds ago, else 0.
std::int64_t GetIntValue(const std::string& key);

}  // namespace ostrel::pdh
