/*
 * Copies the expanded properties into a map value, or returns null while no properties have been
 * accepted.
 */
#include "config/config_map_value.h"

#include "config/config.h"

namespace ostrel::config {

std::shared_ptr<MapValue> GetAllPropertiesMapValue() {
  auto all = AllProperties();
  if (!all) return nullptr;
  auto map = std::make_shared<MapValue>();
  for (auto& [key, value] : *all) map->PutString(key, value);
  return map;
}

}  // namespace ostrel::config
