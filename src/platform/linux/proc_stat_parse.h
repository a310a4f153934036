// /proc/stat: processor times, run queue, boot time, context switches.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::platform::procfs {

// Clock ticks spent in each state.
struct CpuTimes {
  std::uint64_t user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
  std::uint64_t Total() const { return user + nice + system + idle + iowait + irq + softirq + steal; }
};

struct ProcStat {
  CpuTimes total;                            // the "cpu" line
  std::vector<std::optional<CpuTimes>> cpu;  // "cpuN" at index N; gaps for offline processors
  std::int64_t procs_running = 0;
  std::int64_t btime = 0;  // boot time, Unix seconds
  std::uint64_t ctxt = 0;
};

ProcStat ParseProcStat(std::string_view text);

}  // namespace ostrel::platform::procfs
