// The child's heartbeat to its supervisor: magic number, body length, and a map body
// {"Health": "OK" | "PROBLEM"}.
#pragma once

#include <cstdint>

#include "io/bytes.h"

namespace ostrel::supervise {

inline constexpr std::int16_t kHeartbeatMagic = 23451;  // 0x5B9B
inline constexpr std::int32_t kMaxHeartbeatBody = 2048;

Bytes HeartbeatMessage(bool healthy);

// The agent's health verdict that the heartbeat carries. Until one is set the agent
// counts as healthy.
using HealthFunction = bool (*)();
void SetHealthFunction(HealthFunction health);
bool CurrentHealth();

}  // namespace ostrel::supervise
