// Request parameters written as JSON, turned into the agent's values:
//   object -> MapValue, array -> ListValue, integer -> DecimalValue,
//   other number -> DoubleValue, string -> TextValue, true/false -> BoolValue,
//   null -> NullValue.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "lang/value/value.h"
#include "util/result.h"

namespace ostrel::collector {

// Fails for an integer outside the signed 64-bit range and for nesting deeper
// than the agent reads.
Result<ValuePtr> JsonToValue(const nlohmann::json& json);

// A command-line value: JSON when the text parses as JSON, otherwise the text
// itself ("list" is the text list, "5" the number 5, "\"5\"" the text 5).
nlohmann::json ArgumentJson(std::string_view text);

}  // namespace ostrel::collector
