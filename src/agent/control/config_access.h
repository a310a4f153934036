// What the control commands read from and write to the configuration: the process-wide
// configuration, or (in tests) a store of their own with its own home directory.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "config/config.h"
#include "config/config_store.h"
#include "lang/value/map_value.h"
#include "util/result.h"

namespace ostrel::control {

class ConfigAccess {
 public:
  // The process-wide configuration and GetOstrelHome.
  ConfigAccess() = default;
  // A store of the caller's, which must outlive this; home is the agent home directory.
  ConfigAccess(config::ConfigStore& store, std::string home) : store_(&store), home_(std::move(home)) {}

  std::shared_ptr<const config::Config> Get() const;
  std::map<std::string, std::string> SearchKey(const std::string& prefix) const;
  // Every key of the loaded file in file order with its text value; null before a file.
  std::shared_ptr<MapValue> AllProperties() const;
  Error SetValues(const std::map<std::string, std::string>& values) const;
  std::string Home() const;

 private:
  config::ConfigStore* store_ = nullptr;
  std::string home_;
};

}  // namespace ostrel::control
