// The host's TCP neighbourhood for the server (request 28).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lang/value/map_value.h"
#include "util/result.h"

namespace ostrel::control {

// A map with two lists of texts: "listen", the agent's address ":" each listening port,
// and "outer", the remote addresses of established connections. Runs as the guarded step
// "control.netstat"; null when that step is switched off. When the listing cannot be had,
// both lists are empty and "err" holds the reason.
std::shared_ptr<MapValue> NetStat();

// NetStat over a listing source of the caller's; agent_ip is the agent's dotted address.
std::shared_ptr<MapValue> NetStatFrom(const std::function<Result<std::string>()>& listing,
                                      const std::string& agent_ip);

// The map of one listing in the layout of "netstat -an -p TCP".
std::shared_ptr<MapValue> ParseNetStat(std::string_view listing, const std::string& agent_ip);

}  // namespace ostrel::control
