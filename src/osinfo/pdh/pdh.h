// The counter library's operations over the platform's counter source: queries hold
// counters, a collection samples them all, and values are computed from the samples.
// Every operation returns kStatusOk and does nothing while the library is unavailable
// (`wmi.enabled` false).
#pragma once

#include <string>
#include <vector>

#include "osinfo/pdh/pdh_types.h"
#include "util/result.h"

namespace ostrel::pdh {

// Whether counters can be read: a source is present and `wmi.enabled` is on.
bool IsLoaded();

PDH_STATUS PdhOpenQuery(PDH_HQUERY* query);
PDH_STATUS PdhAddEnglishCounter(PDH_HQUERY query, const std::string& path, PDH_HCOUNTER* counter);
PDH_STATUS PdhCloseQuery(PDH_HQUERY query);
// Takes the counter out of its query: later collections no longer sample it.
PDH_STATUS PdhRemoveCounter(PDH_HCOUNTER counter);
// Takes one sample of every counter of the query; the previous one is kept.
PDH_STATUS PdhCollectQueryData(PDH_HQUERY query);
// The latest sample; `raw` is filled only when its CStatus is kStatusOk.
PDH_STATUS PdhGetRawCounterValue(PDH_HCOUNTER counter, PDH_RAW_COUNTER* raw);
// The value from the two latest samples of the query.
PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER counter, std::uint32_t format,
                                       PDH_FMT_COUNTERVALUE_DOUBLE* value);
// The value from the given samples (older may be null); `value` filled only when its CStatus is kStatusOk.
PDH_STATUS PdhCalculateCounterFromRawValue(PDH_HCOUNTER counter, std::uint32_t format,
                                           const PDH_RAW_COUNTER* newer, const PDH_RAW_COUNTER* older,
                                           PDH_FMT_COUNTERVALUE_DOUBLE* value);
// kStatusOk for a path of an existing counter and instance.
PDH_STATUS PdhValidatePath(const std::string& path);
// The paths a wildcard path stands for; "ExpandWildCardPath Failed <status>" otherwise.
Result<std::vector<std::string>> ExpandWildCardPath(const std::string& path);

}  // namespace ostrel::pdh
