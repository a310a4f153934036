// CPU blocks of the base pack: a Windows and a Linux layout, each in its own blob.
#pragma once

#include "io/data_input.h"
#include "io/data_output.h"

namespace ostrel {

class Cpu {
 public:
  virtual ~Cpu() = default;
  virtual void Write(DataOutputX& out) const = 0;
  virtual void Read(DataInputX& in) = 0;
};

// 16-byte blob.
struct CpuWindow final : public Cpu {
  float User = 0;
  float System = 0;
  float Idle = 0;
  float ProcessorQueueLength = 0;

  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

// 44-byte blob.
struct CpuLinux final : public Cpu {
  float User = 0;
  float System = 0;
  float Idle = 0;
  float Nice = 0;
  float Irq = 0;
  float Softirq = 0;
  float Steal = 0;
  float Iowait = 0;
  float Load1 = 0;
  float Load5 = 0;
  float Load15 = 0;

  void Write(DataOutputX& out) const override;
  void Read(DataInputX& in) override;
};

}  // namespace ostrel
