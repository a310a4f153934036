// The process-wide caches of the counter readers: the previous raw sample of each counter
// path (and the previous process measurement), and short-lived integers. One lock guards both.
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::pdh {

// The entry under key, if any.
std::optional<std::any> LoadCache(const std::string& key);
// Replaces the entry under key.
void SaveCache(const std::string& key, std::any value);

// Stores n with the time of storing (the local clock).
void PutIntValue(const std::string& key, std::int64_t n);
// n when stored less than 60 seconds ago, else 0.
std::int64_t GetIntValue(const std::string& key);

}  // namespace ostrel::pdh
