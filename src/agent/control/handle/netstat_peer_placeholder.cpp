// Stand-ins until the TCP-table facility is in: the listing is empty and peer lists are
// only logged.
#include "agent/control/handle/netstat.h"
#include "agent/control/handle/peer_list.h"
#include "util/log.h"

namespace ostrel::control {

std::shared_ptr<MapValue> NetStat() {
  auto map = std::make_shared<MapValue>();
  map->NewList("listen");
  map->NewList("outer");
  return map;
}

void UpdatePeerList(std::shared_ptr<MapValue> peers) {
  log::Info("UpdatePeerList not available, peers ignored:", peers ? peers->Size() : 0);
}

}  // namespace ostrel::control
