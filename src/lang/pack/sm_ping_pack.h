// SMPingPack: the agent's heartbeat with its address and processor count.
#pragma once

#include <cstdint>

#include "lang/pack/pack.h"

namespace ostrel {

// The whole body, header included, travels in one blob.
struct SMPingPack final : public Pack {
  std::int32_t IP = 0;  // agent's IPv4 address as a 32-bit number
  std::int16_t OS = 0;
  std::int16_t Core = 0;  // logical processors of the machine

  std::int16_t GetPackType() const override { return packtype::kPing; }
  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
