// Counter paths of every instance of an object, built from the instance names the counter
// library lists for an English "\Object(*)\Counter" path: expanding the path with the
// library's own wildcard call works only with the host's language's names, so a German or
// Korean host would have no IIS or .NET instances at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::platform {

struct CounterPathParts {
  std::string object;    // "W3SVC_W3WP"
  std::string instance;  // "*", "_Total", "" for an object without instances
  std::string counter;   // "Requests / Sec"
};

// "\Object(Instance)\Counter" or "\Object\Counter"; nullopt for any other form (a machine
// name, a missing counter).
std::optional<CounterPathParts> SplitCounterPath(std::string_view path);

// The path of each listed instance, in the library's order. A name listed again is the
// next instance of that name, which a path names "name#1", "name#2", ...
std::vector<std::string> InstancePaths(const CounterPathParts& wildcard, const std::vector<std::string>& names);

}  // namespace ostrel::platform
