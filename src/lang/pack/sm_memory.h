// Memory blocks of the base pack: a Windows and a Linux layout, each in its own blob.
#pragma once

#include <cstdint>

#include "io/data_input.h"
#include "io/data_output.h"

namespace ostrel {

// Common base that lets the base pack hold either layout through one pointer. The blob does not
// say which layout it has, so the concrete type must exist before Read is called.
class Memory {
 public:
  // Virtual because SMBasePack deletes the block through a pointer to this base.
  virtual ~Memory() = default;
  virtual void Write(DataOutputX& out) const = 0;
  virtual void Read(DataInputX& in) = 0;
};

// Members stand in wire order; a change here has to be matched in both Write and Read.
struct MemoryWindow final : public Memory {
  std::int64_t Total = 0;
  std::int64_t Free = 0;
  std::int64_t Cached = 0;
  std::int64_t Used = 0;
  float Pused = 0;
  std::int64_t Available = 0;
  float Pavailable = 0;
  float PageFault = 0;
  std::int64_t SwapUsed = 0;
  float SwapPused = 0;
  std::int64_t SwapTotal = 0;
  std::int64_t PoolPagedBytes = 0;
  std::int64_t PoolNonpagedBytes = 0;

  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

struct MemoryLinux final : public Memory {
  std::int64_t Total = 0;
  std::int64_t Free = 0;
  std::int64_t Cached = 0;
  std::int64_t Used = 0;
  float Pused = 0;
  std::int64_t Available = 0;
  float Pavailable = 0;
  std::int64_t Buffers = 0;
  std::int64_t Shared = 0;
  std::int64_t SwapUsed = 0;
  float SwapPused = 0;
  std::int64_t SwapTotal = 0;
  // Placed after SwapTotal, as on the wire, and not after Pavailable as in MemoryWindow.
  float PageFault = 0;
  std::int64_t Slab = 0;
  std::int64_t SReclaimable = 0;
  std::int64_t SUnreclaim = 0;

  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
