// SMProcPerfPack: one ProcPerf record per process, each with its listening
// endpoints and open files.
#pragma once

#include <cstdint>
#include <vector>

#include "lang/pack/pack.h"

namespace ostrel {

// One network endpoint of a process, in its own blob.
struct ProcNetPerf {
  std::int32_t IP = 0;
  std::uint16_t Port = 0;  // 16 bits on the wire
  std::int32_t Count = 0;

  void Write(DataOutputX& out) const;
  void Read(DataInputX& in);
  bool operator==(const ProcNetPerf&) const = default;
};

// One file that a process holds, in its own blob.
struct ProcFilePerf {
  std::int32_t FilePath = 0;  // hash, div 30
  std::int64_t Size = 0;

  void Write(DataOutputX& out) const;
  void Read(DataInputX& in);
  bool operator==(const ProcFilePerf&) const = default;
};

// One process, in its own blob. Texts travel as hashes.
struct ProcPerf {
  std::int32_t Ppid = 0;
  std::int32_t Pid = 0;
  float Cpu = 0;
  std::int64_t MemoryBytes = 0;
  float MemoryPercent = 0;
  float ReadBps = 0;
  float WriteBps = 0;
  std::int32_t Cmd1 = 0;  // process name, div 26
  std::int32_t Cmd2 = 0;  // command line, div 27
  float ReadIops = 0;
  float WriteIops = 0;
  std::int32_t User = 0;   // div 28
  std::int32_t State = 0;  // div 29
  std::int64_t CreateTime = 0;
  std::int64_t Group = 0;
  std::vector<ProcNetPerf> Net;
  std::vector<ProcFilePerf> File;
  std::int64_t MemoryShared = 0;
  std::int64_t OpenFileDescriptors = 0;

  void Write(DataOutputX& out) const;
  void Read(DataInputX& in);
  bool operator==(const ProcPerf&) const = default;
};

struct SMProcPerfPack final : public Pack {
  std::int16_t OS = 0;
  std::vector<ProcPerf> Proc;

  std::int16_t GetPackType() const override { return packtype::kProcPerf; }
  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
