// English counter paths: "\Object(Instance)\Counter" or "\Object\Counter".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::platform::procfs {

struct CounterPath {
  std::string object;
  std::optional<std::string> instance;
  std::string counter;
};

// Nothing when the text is not of that form. The instance runs from the first "(" after
// the object name to the last ")" before the final "\", so it may hold "(", ")" and "/".
std::optional<CounterPath> ParseCounterPath(std::string_view path);

std::string FormatCounterPath(const CounterPath& p);

}  // namespace ostrel::platform::procfs
