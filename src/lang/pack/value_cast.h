// Map values that a pack requires at a position: anything else is a fault.
#pragma once

#include <memory>

#include "lang/value/int_map_value.h"
#include "lang/value/map_value.h"

namespace ostrel {

// v as a MapValue; a fault "not a map value : <code>" when it is another type.
std::shared_ptr<MapValue> RequireMap(const ValuePtr& v);
// v as an IntMapValue; a fault "not an int map value : <code>" when it is another type.
std::shared_ptr<IntMapValue> RequireIntMap(const ValuePtr& v);

}  // namespace ostrel
