// The child's heartbeat to its supervisor: magic number, body length, and a map body
// {"Health": "OK" | "PROBLEM"}.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "io/bytes.h"
#include "util/result.h"

namespace ostrel::supervise {

inline constexpr std::int16_t kHeartbeatMagic = 23451;  // 0x5B9B
inline constexpr std::int32_t kMaxHeartbeatBody = 2048;

Bytes HeartbeatMessage(bool healthy);

// The "Health" text of a heartbeat body (the bytes after the length field); empty when
// the body holds no text under that key or its entries claim more bytes than it has. Any bytes are safe here: they come from
// whatever process opened the supervisor's pipe.
std::string HeartbeatHealth(std::span<const std::uint8_t> body);

// One whole message as the supervisor reads it: the magic number, then a body of at
// most kMaxHeartbeatBody bytes. Gives the "Health" text, or the protocol error.
Result<std::string> DecodeHeartbeat(std::span<const std::uint8_t> message);

// The agent's health verdict that the heartbeat carries. Until one is set the agent
// counts as healthy.
using HealthFunction = bool (*)();
void SetHealthFunction(HealthFunction health);
bool CurrentHealth();

}  // namespace ostrel::supervise
