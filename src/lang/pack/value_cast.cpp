/*
 * Narrows a generic value to the map type a caller needs, or throws a Fault carrying the type code
 * it found.
 */
#include "lang/pack/value_cast.h"

#include <string>

#include "util/fault.h"

namespace ostrel {
namespace {
// -1 marks a null pointer, which has no type code to report.
int CodeOf(const ValuePtr& v) { return v ? v->GetValueType() : -1; }
}  // namespace

std::shared_ptr<MapValue> RequireMap(const ValuePtr& v) {
  auto m = ValueAs<MapValue>(v);
  if (m == nullptr) throw Fault("not a map value : " + std::to_string(CodeOf(v)));
  return m;
}

std::shared_ptr<IntMapValue> RequireIntMap(const ValuePtr& v) {
  auto m = ValueAs<IntMapValue>(v);
  if (m == nullptr) throw Fault("not an int map value : " + std::to_string(CodeOf(v)));
  return m;
}

}  // namespace ostrel
