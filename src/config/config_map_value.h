// The loaded configuration as a value the control handler can send.
#pragma once

#include <memory>

#include "lang/value/map_value.h"

namespace ostrel::config {

// Every key of the current file in file order with its expanded value as text;
// null when no file was loaded.
std::shared_ptr<MapValue> GetAllPropertiesMapValue();

}  // namespace ostrel::config
