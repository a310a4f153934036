// TaskBASE ("TaskCpuMemory"): total and per-processor CPU use, physical and page-file
// memory and uptime, in one SMBasePack. The first call only primes the rate counters.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/counter/task.h"
#include "lang/pack/sm_cpu.h"
#include "lang/pack/sm_memory.h"
#include "platform/wmi_classes.h"

namespace ostrel::counter {

struct WinMemoryStat {
  std::uint64_t Total = 0, Free = 0, Cached = 0, Used = 0;
  float Pused = 0;
  std::uint64_t Available = 0;
  float Pavailable = 0;
  std::uint64_t SwapTotal = 0, SwapFree = 0, SwapUsed = 0;
  float SwapPused = 0;
  float PageFaults = 0;  // per second
  std::int64_t PoolPagedBytes = 0, PoolNonpagedBytes = 0;
};

struct CpuUtil {
  CpuWindow Total;
  std::vector<CpuWindow> Cores;
};

// Idle is made 100 - (user + system) when the three are more than 10 points off 100.
void CorrectIdle(CpuWindow& cpu);
// The total with the correction and one entry per processor index below `processors`.
CpuUtil GetCPUUtil(int processors);
CpuUtil GetCPUUtil();

// Adds the page files (sizes in MiB) into the swap fields.
void AddPageFiles(const std::vector<platform::Win32_PageFileUsage>& rows, WinMemoryStat& m);
WinMemoryStat GetMemoryUsage();
MemoryWindow GetMemoryUtil();

class TaskBASE final : public Task {
 public:
  // The host uptime in whole seconds; by default the "\System\System Up Time" counter.
  using UptimeSource = std::function<std::int64_t()>;
  explicit TaskBASE(UptimeSource uptime = {});

  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

  std::atomic<std::int64_t> runCnt{0};

 protected:
  int defaultInterval() const override { return 5; }

 private:
  UptimeSource uptime_;
};

}  // namespace ostrel::counter
