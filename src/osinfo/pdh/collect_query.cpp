#include "osinfo/pdh/collect_query.h"

#include "osinfo/pdh/pdh.h"
#include "osinfo/pdh/rate_cache.h"

namespace ostrel::pdh {

double CollectQueryDouble(const std::string& path) {
  if (!IsLoaded()) return 0;
  PDH_HQUERY query = 0;
  if (PdhOpenQuery(&query) != kStatusOk) return 0;
  double result = 0;
  PDH_HCOUNTER counter = 0;
  if (PdhAddEnglishCounter(query, path, &counter) == kStatusOk && PdhCollectQueryData(query) == kStatusOk) {
    PDH_RAW_COUNTER raw;
    if (PdhGetRawCounterValue(counter, &raw) == kStatusOk && raw.CStatus == kStatusOk) {
      PDH_FMT_COUNTERVALUE_DOUBLE value;
      if (PdhCalculateCounterFromRawValue(counter, kFmtDouble, &raw, nullptr, &value) == kStatusOk) {
        result = value.DoubleValue;
      } else {
        // The counter compares two samples: use the previous reading of this path.
        if (auto cached = LoadCache(path)) {
          if (const auto* older = std::any_cast<PDH_RAW_COUNTER>(&*cached)) {
            if (PdhCalculateCounterFromRawValue(counter, kFmtDouble, &raw, older, &value) == kStatusOk)
              result = value.DoubleValue;
          }
        }
        SaveCache(path, raw);
      }
    }
  }
  PdhCloseQuery(query);
  return result;
}

}  // namespace ostrel::pdh
