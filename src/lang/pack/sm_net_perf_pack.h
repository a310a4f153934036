// SMNetPerfPack: one NetPerf record per network interface.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io/bytes.h"
#include "lang/pack/pack.h"

namespace ostrel {

// One network interface, in its own blob. Rates are per second.
struct NetPerf {
  std::int32_t Desc = 0;  // low 32 bits of HashAddr of the description, div 24
  Bytes IP;               // the interface's address bytes
  std::string HwAddr;
  double TrafficIn = 0;
  double TrafficOut = 0;
  double PacketIn = 0;
  double PacketOut = 0;
  double ErrorOut = 0;  // out before in, on the wire too
  double ErrorIn = 0;
  double DroppedOut = 0;
  double DroppedIn = 0;
  std::int32_t Count = 0;  // always written as 1

  void Write(DataOutputX& out) const;
  void Read(DataInputX& in);
  bool operator==(const NetPerf&) const = default;
};

struct SMNetPerfPack final : public Pack {
  std::int16_t OS = 0;
  std::vector<NetPerf> Net;

  std::int16_t GetPackType() const override { return packtype::kNetPerf; }
  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
