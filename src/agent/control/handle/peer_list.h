// Other agents of the project, handed over by the server (request 34).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "config/config.h"
#include "lang/value/map_value.h"
#include "util/result.h"

namespace ostrel::control {

// peers: agent id in decimal -> list of "host:port" texts (null when the request had
// none). Greets each peer with the down-check hello and adds those that answer to the
// down-check targets in the configuration file. Runs as the guarded step
// "control.peerlist"; the control handler runs it on a task of its own.
void UpdatePeerList(std::shared_ptr<MapValue> peers);

// Where the update reads and writes the targets; the defaults are the process-wide
// configuration.
struct PeerListOptions {
  std::function<config::DownCheckTargets()> targets;
  std::function<Error(const std::map<std::string, std::string>&)> set_values;
  std::function<void(config::DownCheckTargets)> set_targets;
  // Bounds the connect and, from then on, the whole hello exchange with one peer.
  std::chrono::milliseconds timeout{3000};
};

// The update over the caller's configuration; runs without the guarded step.
void UpdatePeerListWith(const std::shared_ptr<MapValue>& peers, PeerListOptions options);

}  // namespace ostrel::control
