// The shared long-lived query of the performance counter task: opened once, counters added
// on first use and never removed, collected together.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// Takes out of the shared query every counter under `object_prefix` ("\\W3SVC_W3WP(") whose
// instance is not in `instances`: a worker process that ended is no longer sampled, and
// the query does not grow with every process the host ever ran.
void dropCountersOfGoneInstances(const std::string& object_prefix, const std::vector<std::string>& instances);
// "CollectCounterData PdhCollectQueryData Failed <status>" on failure.
Error collectCounterData(PDH_HQUERY query);
// The counter's value without the cap at 100; 0 on any failure (logged at debug level).
double GetQueryCounterDouble(PDH_HQUERY query, const std::string& path);

}  // namespace ostrel::pdh
