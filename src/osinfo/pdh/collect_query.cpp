/*
 * Gives counter values without the caller keeping a query open. CollectQueryDouble opens and
 * closes a query of its own, while CollectQueryDoubles asks the counter source directly, once for
 * the whole list. Both try the new sample alone first and turn to the cached one only when that
 * yields no value, so counters read from one sample never enter the cache.
 */
#include "osinfo/pdh/collect_query.h"

#include "osinfo/pdh/counter_math.h"
#include "osinfo/pdh/counter_source.h"
#include "osinfo/pdh/pdh.h"
#include "osinfo/pdh/rate_cache.h"

namespace ostrel::pdh {

double CollectQueryDouble(const std::string& path) {
  if (!IsLoaded()) return 0;
  PDH_HQUERY query = 0;
  if (PdhOpenQuery(&query) != kStatusOk) return 0;
  double result = 0;
  PDH_HCOUNTER counter = 0;
  // A failure at any step leaves the result at 0 and still reaches PdhCloseQuery, which frees the
  // query and its counter.
  if (PdhAddEnglishCounter(query, path, &counter) == kStatusOk && PdhCollectQueryData(query) == kStatusOk) {
    PDH_RAW_COUNTER raw;
    // The call can succeed while the sample itself failed, so both statuses are checked; a failed
    // sample must not replace a good cached one.
    if (PdhGetRawCounterValue(counter, &raw) == kStatusOk && raw.CStatus == kStatusOk) {
      PDH_FMT_COUNTERVALUE_DOUBLE value;
      if (PdhCalculateCounterFromRawValue(counter, kFmtDouble, &raw, nullptr, &value) == kStatusOk) {
        result = value.DoubleValue;
      } else {
        // The counter compares two samples: use the previous reading of this path.
        if (auto cached = LoadCache(path)) {
          // The pointer form of any_cast gives null instead of throwing when the cached value has
          // another type.
          if (const auto* older = std::any_cast<PDH_RAW_COUNTER>(&*cached)) {
            if (PdhCalculateCounterFromRawValue(counter, kFmtDouble, &raw, older, &value) == kStatusOk)
              result = value.DoubleValue;
          }
        }
        // Saved only after the older sample was used, or the reading would be compared with
        // itself.
        SaveCache(path, raw);
      }
    }
  }
  PdhCloseQuery(query);
  return result;
}

std::vector<double> CollectQueryDoubles(const std::vector<std::string>& paths) {
  std::vector<double> out(paths.size(), 0.0);
  if (!IsLoaded() || paths.empty()) return out;
  // No per-path validation: the collection reports an unknown path as a failed sample.
  auto samples = CurrentCounterSource().Collect(paths);
  for (std::size_t i = 0; i < paths.size() && i < samples.size(); ++i) {
    const platform::CounterSample& s = samples[i];
    if (s.Status != kStatusOk) continue;
    PDH_RAW_COUNTER raw;
    raw.CStatus = kStatusOk;
    raw.TimeStamp = ToFileTime(s.TimeStamp);
    raw.FirstValue = s.FirstValue;
    raw.SecondValue = s.SecondValue;
    raw.MultiCount = 1;
    auto value = CalculateCounter(s.Type, kFmtDouble, raw, nullptr);
    if (value.CStatus == kStatusOk) {
      out[i] = value.DoubleValue;
      continue;
    }
    // The counter compares two samples: use the previous reading of this path.
    if (auto cached = LoadCache(paths[i])) {
      if (const auto* older = std::any_cast<PDH_RAW_COUNTER>(&*cached)) {
        value = CalculateCounter(s.Type, kFmtDouble, raw, older);
        if (value.CStatus == kStatusOk) out[i] = value.DoubleValue;
      }
    }
    SaveCache(paths[i], raw);
  }
  return out;
}

}  // namespace ostrel::pdh
