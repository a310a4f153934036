// Control requests from a local user to a connected agent. A client sends one
// JSON message and gets one JSON answer:
//
//   {"op": "request", "agent": 1, "id": 4, "params": {"key": value, ...}, "timeout_ms": 10000}
//       -> {"ok": true, "conn": 1, "reply": <the reply pack as PackToJson prints it>}
//       -> {"ok": true, "conn": 1, "sent": true} for a command the agent never answers
//          (1, 34 and any it does not know): nothing is waited for
//   {"op": "agents"}
//       -> {"ok": true, "agents": [{"conn": 1, "oid": .., "oname": .., "pcode": .., "remote": ..,
//       "cypher_level": ..}]}
//   any failure
//       -> {"ok": false, "error": "..."}
//
// "agent" may be left out while exactly one agent is connected. Parameter
// values become the agent's values as JsonToValue says.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/server.h"
#include "util/result.h"

namespace ostrel::collector {

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{10000};
// The longest wait a client may ask for.
inline constexpr std::chrono::milliseconds kMaxRequestTimeout{300000};

nlohmann::json HandleControl(Server& server, const nlohmann::json& message);

// Whether the agent answers the command: it sends no reply to the keep-alive answer (1),
// the peer list (34) and commands it does not know.
bool ExpectsReply(int id);

// A command Id from its number or its name ("get-config" is 4, ...).
std::optional<int> CommandId(std::string_view text);
// The names CommandId knows, with their numbers, for the usage text.
const std::vector<std::pair<std::string, int>>& CommandNames();

}  // namespace ostrel::collector
