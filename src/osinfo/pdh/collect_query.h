// One-shot counter readings by English path, with the previous raw sample of each path
// kept in the rate cache: a rate reads 0 the first time a path is used, then the rate
// since the previous reading of the same path (by any caller).
#pragma once

#include <string>
#include <vector>

namespace ostrel::pdh {

double CollectQueryDouble(const std::string& path);

// The readings of every path from one collection: the host's files are read once for the
// whole list, however many counters and instances it names. A path that cannot be read gives 0.
std::vector<double> CollectQueryDoubles(const std::vector<std::string>& paths);

}  // namespace ostrel::pdh
