// The shared long-lived query of the performance counter task: opened once, counters added
// on first use and never removed, collected together.
#pragma once

#include <string>
#include <string_view>

#include "osinfo/pdh/pdh_types.h"
#include "util/result.h"

namespace ostrel::pdh {

// The shared query; "getQueryHandle PdhOpenQuery Failed <status>" when it cannot be opened.
Result<PDH_HQUERY> getQueryHandle();
// The query of a named counter group: every group uses the shared query.
Result<PDH_HQUERY> getDeviceHandle(std::string_view group);
// The counter of the full path in the query, added on first use;
// "getCounterHandle PdhAddEnglishCounter Failed <status>" when it cannot be added.
Result<PDH_HCOUNTER> getCounterHandleEx(PDH_HQUERY query, const std::string& path);
// "CollectCounterData PdhCollectQueryData Failed <status>" on failure.
Error collectCounterData(PDH_HQUERY query);
// The counter's value without the cap at 100; 0 on any failure (logged at debug level).
double GetQueryCounterDouble(PDH_HQUERY query, const std::string& path);

}  // namespace ostrel::pdh
