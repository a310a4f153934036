// SMBasePack: total and per-core CPU, memory and uptime, the whole body in one blob.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lang/pack/pack.h"
#include "lang/pack/sm_cpu.h"
#include "lang/pack/sm_memory.h"

namespace ostrel {

// Operating-system codes of the metric packs. The agent always writes kOsWindows.
namespace oscode {
inline constexpr std::int16_t kOsWindows = 2;
// The CPU and memory layout that a code selects: Windows, Linux, or none.
enum class Layout { kNone, kWindows, kLinux };
Layout LayoutOf(std::int16_t os);
}  // namespace oscode

struct SMBasePack final : public Pack {
  // Most per-core blocks a pack carries: their count travels in one byte.
  static constexpr std::size_t kMaxCores = 255;

  std::int32_t IP = 0;  // agent's IPv4 address as a 32-bit number
  std::int16_t OS = 0;
  std::unique_ptr<::ostrel::Cpu> Cpu;                   // total
  std::vector<std::unique_ptr<::ostrel::Cpu>> CpuCore;  // one per core, in core order
  std::unique_ptr<::ostrel::Memory> Memory;
  std::int64_t UpTime = 0;     // seconds
  std::int64_t EpochTime = 0;  // Unix seconds

  std::int16_t GetPackType() const override { return packtype::kBase; }
  // CPU and memory blocks go out only for an OS code whose layout a reader
  // knows; an absent block is written as an empty blob (it reads as zeros).
  // At most kMaxCores per-core blocks are written.
  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
