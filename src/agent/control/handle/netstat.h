// The host's TCP neighbourhood for the server (request 28).
#pragma once

#include <memory>

#include "lang/value/map_value.h"

namespace ostrel::control {

// A map with two lists of texts: "listen", the agent's address ":" each listening port,
// and "outer", the remote addresses of established connections. Runs as the guarded step
// "control.netstat"; null when that step is switched off.
std::shared_ptr<MapValue> NetStat();

}  // namespace ostrel::control
