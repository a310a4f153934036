// TaskExtraINFO ("Names"): makes sure the server knows the agent's name by sending it as
// a text hash (div 13, hash = the agent id). Every 5 s until the first send, then 300 s.
#pragma once

#include <atomic>

#include "agent/counter/task.h"

namespace ostrel::counter {

class TaskExtraINFO final : public Task {
 public:
  // Always returns nothing; sends the name only while the agent id is known. The named
  // step "taskextrainfo".
  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

  std::atomic<bool> firstSent{false};

 protected:
  int defaultInterval() const override { return firstSent.load() ? 300 : 5; }
};

}  // namespace ostrel::counter
