// Other agents of the project, handed over by the server (request 34).
#pragma once

#include <memory>

#include "lang/value/map_value.h"

namespace ostrel::control {

// peers: agent id in decimal -> list of "host:port" texts (null when the request had
// none). Greets each peer with the down-check hello and adds those that answer to the
// down-check targets in the configuration file. Runs as the guarded step
// "control.peerlist"; the control handler runs it on a task of its own.
void UpdatePeerList(std::shared_ptr<MapValue> peers);

}  // namespace ostrel::control
