// The collection-task interface the counter manager schedules.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "lang/pack/pack.h"

namespace ostrel::counter {

class Task {
 public:
  virtual ~Task() = default;
  // Period in seconds: the override when above 0, otherwise the task's default.
  virtual int interval() const { return IntervalOverride > 0 ? IntervalOverride.load() : defaultInterval(); }
  virtual void overrideInterval(int seconds) { IntervalOverride = seconds; }
  // Collects once; the pack to send, or null when the task sent by itself or has nothing.
  virtual std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                        std::int64_t now) = 0;

  std::atomic<int> IntervalOverride{0};

 protected:
  virtual int defaultInterval() const = 0;
};

// The operating-system code the agent's packs carry: the server reads the
// Windows layouts, which the Linux sources fill as well.
inline constexpr std::int16_t kAgentOsCode = 2;

}  // namespace ostrel::counter
