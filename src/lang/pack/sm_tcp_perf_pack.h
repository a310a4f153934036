// SMTCPPerfPack: whether each watched TCP port answers.
#pragma once

#include <cstdint>
#include <vector>

#include "lang/pack/pack.h"

namespace ostrel {

// One port, in its own blob.
struct TCPPortPerf {
  std::int32_t Port = 0;
  bool IsAlive = false;

  void Write(DataOutputX& out) const;
  void Read(DataInputX& in);
  bool operator==(const TCPPortPerf&) const = default;
};

// No OS field in this pack.
struct SMTCPPerfPack final : public Pack {
  std::vector<TCPPortPerf> Ports;

  std::int16_t GetPackType() const override { return packtype::kTcpPerf; }
  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
