/*
 * Converts JSON into the agent's value types and reads command-line arguments as JSON. JsonToValue
 * starts the recursive Convert, which builds lists and maps from the inside out and gives up at
 * the first element it cannot turn into a value, so a caller never gets a partly filled container.
 * ArgumentJson is the lenient step before it and falls back to plain text.
 */
#include "collector/json_value.h"

#include <string>

#include "lang/value/read_limits.h"
#include "lang/value/values.h"

namespace ostrel::collector {
namespace {

Result<ValuePtr> Convert(const nlohmann::json& j, int depth) {
  // Also bounds the recursion. The outermost value has depth 1, so in [[5]] the number is at depth
  // 3.
  if (depth > kMaxValueDepth) return Error("value nested deeper than " + std::to_string(kMaxValueDepth));
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return NULL_VALUE;
    case nlohmann::json::value_t::boolean:
      return ValuePtr(std::make_shared<BoolValue>(j.get<bool>()));
    case nlohmann::json::value_t::number_integer:
      return ValuePtr(std::make_shared<DecimalValue>(j.get<std::int64_t>()));
    // The parser stores integers without a minus sign as unsigned, so 5 arrives here and -5 in the
    // case above. The range check must precede the cast: 9223372036854775808 would otherwise
    // become negative.
    case nlohmann::json::value_t::number_unsigned: {
      auto u = j.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(INT64_MAX)) return Error("number out of range: " + j.dump());
      return ValuePtr(std::make_shared<DecimalValue>(static_cast<std::int64_t>(u)));
    }
    case nlohmann::json::value_t::number_float:
      return ValuePtr(std::make_shared<DoubleValue>(j.get<double>()));
    case nlohmann::json::value_t::string:
      return ValuePtr(std::make_shared<TextValue>(j.get<std::string>()));
    case nlohmann::json::value_t::array: {
      auto list = std::make_shared<ListValue>();
      for (const auto& element : j) {
        auto v = Convert(element, depth + 1);
        if (!v) return v.Err();
        list->Add(*v);
      }
      return ValuePtr(list);
    }
    case nlohmann::json::value_t::object: {
      auto map = std::make_shared<MapValue>();
      for (const auto& [key, element] : j.items()) {
        auto v = Convert(element, depth + 1);
        if (!v) return v.Err();
        map->Put(key, *v);
      }
      return ValuePtr(map);
    }
    default:
      return Error("unsupported JSON value: " + j.dump());
  }
}

}  // namespace

Result<ValuePtr> JsonToValue(const nlohmann::json& json) { return Convert(json, 1); }

nlohmann::json ArgumentJson(std::string_view text) {
  auto parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::string(text);
  return parsed;
}

}  // namespace ostrel::collector
