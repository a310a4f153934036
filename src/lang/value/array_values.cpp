/*
 * Builds the text forms of the array values through one joining template; each class supplies just
 * the step that turns an element into text.
 */
#include "lang/value/array_values.h"

#include "lang/value/number_values.h"

namespace ostrel {
namespace {

template <typename T, typename F>
std::string Join(const std::vector<T>& list, F text) {
  std::string out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The comma goes before every element but the first, so 1 and 2 give "1,2".
    if (i) out += ',';
    out += text(list[i]);
  }
  return out;
}

}  // namespace

std::string IntArray::ToString() const {
  return Join(Val, [](std::int32_t v) { return std::to_string(v); });
}
std::string FloatArray::ToString() const {
  return Join(Val, [](float v) { return FormatFixed6(v); });
}
std::string TextArray::ToString() const {
  return Join(Val, [](const std::string& v) { return v; });
}
std::string LongArray::ToString() const {
  return Join(Val, [](std::int64_t v) { return std::to_string(v); });
}

}  // namespace ostrel
