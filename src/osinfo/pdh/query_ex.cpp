/*
 * Keeps one query and a map from full counter path to handle for the whole process, behind one
 * mutex. A reading takes three steps: obtain the query, collect its samples, then ask for a value
 * by path, which adds an unknown counter on the way. Reading a value collects nothing itself.
 */
#include "osinfo/pdh/query_ex.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "osinfo/pdh/pdh.h"
#include "util/log.h"
#include "util/no_destructor.h"

namespace ostrel::pdh {
namespace {

struct Shared {
  std::mutex mutex;
  PDH_HQUERY query = 0;
  std::map<std::string, PDH_HCOUNTER> counters;  // full path -> counter
  std::map<std::string, PDH_HQUERY, std::less<>> groups;
};

Shared& TheShared() {
  static NoDestructor<Shared> shared;
  return *shared;
}

}  // namespace

Result<PDH_HQUERY> getQueryHandle() {
  auto& s = TheShared();
  std::lock_guard lock(s.mutex);
  // Zero means not opened yet. A failed open leaves it zero, so the next call tries again; holding
  // the lock across the open keeps two callers from opening two queries.
  if (s.query != 0) return s.query;
  PDH_HQUERY q = 0;
  if (PDH_STATUS st = PdhOpenQuery(&q); st != kStatusOk)
    return Error("getQueryHandle PdhOpenQuery Failed " + std::to_string(st));
  s.query = q;
  return q;
}

Result<PDH_HQUERY> getDeviceHandle(std::string_view group) {
  // Called before the lock is taken: getQueryHandle locks the same mutex, which is not recursive.
  auto q = getQueryHandle();
  if (!q) return q;
  auto& s = TheShared();
  std::lock_guard lock(s.mutex);
  s.groups.insert_or_assign(std::string(group), *q);
  return q;
}

Result<PDH_HCOUNTER> getCounterHandleEx(PDH_HQUERY query, const std::string& path) {
  auto& s = TheShared();
  std::lock_guard lock(s.mutex);
  if (auto it = s.counters.find(path); it != s.counters.end()) return it->second;
  PDH_HCOUNTER c = 0;
  if (PDH_STATUS st = PdhAddEnglishCounter(query, path, &c); st != kStatusOk)
    return Error("getCounterHandle PdhAddEnglishCounter Failed " + std::to_string(st));
  // Reached on success alone, so a path that could not be added is tried again at its next
  // reading.
  s.counters.emplace(path, c);
  return c;
}

void dropCountersOfGoneInstances(const std::string& object_prefix,
                                 const std::vector<std::string>& instances) {
  auto& s = TheShared();
  std::lock_guard lock(s.mutex);
  for (auto it = s.counters.begin(); it != s.counters.end();) {
    const std::string& path = it->first;
    // With the 12-character prefix "\W3SVC_W3WP(", the path "\W3SVC_W3WP(7_a)\X" has its close at
    // 15, leaving "7_a" as the instance.
    const auto close = path.find(')', object_prefix.size());
    const bool gone =
        path.compare(0, object_prefix.size(), object_prefix) == 0 && close != std::string::npos &&
        std::find(instances.begin(), instances.end(),
                  path.substr(object_prefix.size(), close - object_prefix.size())) == instances.end();
    if (!gone) {
      ++it;
      continue;
    }
    PdhRemoveCounter(it->second);
    it = s.counters.erase(it);
  }
}

Error collectCounterData(PDH_HQUERY query) {
  if (PDH_STATUS st = PdhCollectQueryData(query); st != kStatusOk)
    return Error("CollectCounterData PdhCollectQueryData Failed " + std::to_string(st));
  return Error();
}

double GetQueryCounterDouble(PDH_HQUERY query, const std::string& path) {
  // While unavailable, the library reports kStatusOk and does nothing, so without this check a
  // zero handle would be stored under the path and found again later.
  if (!IsLoaded()) {
    log::Debug("GetQueryCounterDouble", path, Error("CollectQueryDoubleEx libphdDll Load Error "));
    return 0;
  }
  auto counter = getCounterHandleEx(query, path);
  if (!counter) {
    log::Debug("GetQueryCounterDouble", path, counter.Err());
    return 0;
  }
  PDH_FMT_COUNTERVALUE_DOUBLE value;
  if (PdhGetFormattedCounterValue(*counter, kFmtDouble | kFmtNoCap100, &value) != kStatusOk) return 0;
  return value.DoubleValue;
}

}  // namespace ostrel::pdh
