// One-shot counter readings by English path, with the previous raw sample of each path
// kept in the rate cache: a rate reads 0 the first time a path is used, then the rate
// since the previous reading of the same path (by any caller).
#pragma once

#include <string>

namespace ostrel::pdh {

double CollectQueryDouble(const std::string& path);

}  // namespace ostrel::pdh
