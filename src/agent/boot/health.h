// The agent's health verdict, reported by the child's heartbeat.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "config/config.h"

namespace ostrel::boot {

struct HealthInputs {
  std::int64_t now_ms = 0;         // local clock
  std::int64_t module_loaded = 0;  // local clock at program start
  std::int64_t cooltime_minutes = 3;
  std::function<bool()> has_pcode, has_oid, session_ok, counters_ok;
};

// True in the start-up grace period; afterwards the project code, the object id, the
// session's health and the counter manager's, each tested only while the previous holds.
bool IsOK(const HealthInputs& in);

// The verdict on the process's own records and clocks.
bool IsOK();

}  // namespace ostrel::boot
