// TaskPing: the agent's heartbeat to the server, an SMPingPack every 5 seconds.
#pragma once

#include "agent/counter/task.h"

namespace ostrel::counter {

class TaskPing final : public Task {
 public:
  // Pcode, Oid and IP of the security master, Time = now, OS = os, Core = the logical
  // processors usable by the process. The named step "taskping".
  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

 protected:
  int defaultInterval() const override { return 5; }
};

}  // namespace ostrel::counter
