/*
 * Each method asks the caller's store when one was given at construction and the process-wide
 * configuration otherwise, so reads and writes through one object go to the same place.
 */
#include "agent/control/config_access.h"

#include "config/config_map_value.h"

namespace ostrel::control {

std::shared_ptr<const config::Config> ConfigAccess::Get() const {
  return store_ ? store_->Get() : config::GetConfig();
}

std::map<std::string, std::string> ConfigAccess::SearchKey(const std::string& prefix) const {
  return store_ ? store_->SearchKey(prefix) : config::SearchKey(prefix);
}

std::shared_ptr<MapValue> ConfigAccess::AllProperties() const {
  if (!store_) return config::GetAllPropertiesMapValue();
  auto all = store_->AllProperties();
  // Null is passed on, not turned into an empty map; AddConfiguration then adds nothing to its
  // reply.
  if (!all) return nullptr;
  auto map = std::make_shared<MapValue>();
  for (auto& [key, value] : *all) map->PutString(key, value);
  return map;
}

Error ConfigAccess::SetValues(const std::map<std::string, std::string>& values) const {
  return store_ ? store_->SetValues(values) : config::SetValues(values);
}

std::string ConfigAccess::Home() const { return store_ ? home_ : config::GetOstrelHome(); }

}  // namespace ostrel::control
