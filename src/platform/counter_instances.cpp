/*
 * Takes a counter path apart and builds one path per listed instance from the object and counter
 * parts; the instance part of the wildcard is not read.
 */
#include "platform/counter_instances.h"

#include <map>

namespace ostrel::platform {

std::optional<CounterPathParts> SplitCounterPath(std::string_view path) {
  if (path.size() < 4 || path[0] != '\\' || path[1] == '\\') return std::nullopt;
  // The counter follows the last backslash; an instance name may hold one only in
  // parentheses, so the object part ends at the last backslash outside them.
  const auto close = path.rfind(')');
  const auto slash = path.rfind('\\');
  // "\Memory" has its only backslash at 0 and "\Memory\" has nothing after its last one, so
  // neither names a counter.
  if (slash == 0 || slash + 1 >= path.size() || (close != std::string_view::npos && close > slash))
    return std::nullopt;
  CounterPathParts parts;
  parts.counter = std::string(path.substr(slash + 1));
  std::string_view object = path.substr(1, slash - 1);
  if (const auto open = object.find('('); open != std::string_view::npos) {
    if (object.back() != ')' || open == 0) return std::nullopt;
    // The 2 taken off covers both parentheses: "W3WP(a)" has size 7 and `open` 4, which leaves 1
    // character.
    parts.instance = std::string(object.substr(open + 1, object.size() - open - 2));
    object = object.substr(0, open);
  }
  if (object.empty()) return std::nullopt;
  parts.object = std::string(object);
  return parts;
}

std::vector<std::string> InstancePaths(const CounterPathParts& wildcard, const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  std::map<std::string, int> seen;
  for (const auto& name : names) {
    if (name.empty()) continue;
    // The count before this name is its suffix: "w3wp" listed three times gives "w3wp", "w3wp#1"
    // and "w3wp#2".
    const int n = seen[name]++;
    std::string instance = n == 0 ? name : name + "#" + std::to_string(n);
    paths.push_back("\\" + wildcard.object + "(" + instance + ")\\" + wildcard.counter);
  }
  return paths;
}

}  // namespace ostrel::platform
