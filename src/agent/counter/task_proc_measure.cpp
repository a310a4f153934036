/*
 * Reads raw process counters from the management query and derives rates from two such readings.
 * measureProcessPerformance converts each row with ProcessInfoOf and keys it by process id;
 * Differences then matches the ids of two measurements and divides counter growth by the elapsed
 * time. Neither keeps state, so the caller holds on to the older measurement.
 */
#include "agent/counter/task_proc_measure.h"

#include <algorithm>
#include <chrono>

#include "osinfo/wmi/wmi.h"
#include "platform/memory_status.h"
#include "platform/process_owner.h"

namespace ostrel::counter {
namespace {

// Steady, so a change of the system time can't distort the interval between two measurements.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Unsigned subtraction would wrap to a huge value if a counter went down.
std::uint64_t Growth(std::uint64_t newer, std::uint64_t older) { return newer >= older ? newer - older : 0; }

}  // namespace

ProcessInfo ProcessInfoOf(const platform::Win32_Process& row, std::uint64_t total_memory, std::int64_t now_ms,
                          const std::string& owner) {
  ProcessInfo p;
  p.Pid = static_cast<std::int32_t>(row.ProcessId);
  p.PPid = static_cast<std::int32_t>(row.ParentProcessId);
  p.Cpu = row.UserModeTime + row.KernelModeTime;
  p.MemoryBytes = static_cast<std::int64_t>(row.WorkingSetSize);
  // With the total unknown, the share stays 0 and no division by zero occurs. A working set of 2
  // GiB out of 16 GiB gives 12.5.
  if (total_memory != 0)
    p.MemoryPercent =
        static_cast<float>(static_cast<double>(row.WorkingSetSize) / static_cast<double>(total_memory) * 100);
  p.Timestamp = now_ms;
  p.ReadBytes = row.ReadTransferCount;
  p.WriteBytes = row.WriteTransferCount;
  p.Cmd1 = row.Name;
  p.Cmd2 = row.CommandLine;
  p.User = row.Owner.empty() ? owner : row.Owner;
  p.CreateTime = row.CreationDate ? *row.CreationDate / 1000 : 0;
  p.StartMs = row.CreationDate.value_or(0);
  return p;
}

std::vector<ProcessPerfInfo> Differences(const Measurement* old_m, const Measurement& new_m, int processors) {
  std::vector<ProcessPerfInfo> out;
  if (!old_m) return out;
  // Keeps the CPU division below valid when the processor count is unusable.
  if (processors < 1) processors = 1;
  for (const auto& [pid, n] : new_m) {
    auto it = old_m->find(pid);
    if (it == old_m->end()) continue;
    const ProcessInfo& o = it->second;
    // Creation times decide only when both are known; 0 stands for unknown.
    if (o.StartMs != 0 && n.StartMs != 0) {
      if (o.StartMs != n.StartMs) continue;  // the id was reused
    } else if (o.Cmd1 != n.Cmd1 || o.Cmd2 != n.Cmd2) {
      continue;
    }
    double dt = static_cast<double>(n.Timestamp - o.Timestamp) / 1000;  // seconds
    // Rates need a positive window, so such a process is left out, not reported with zeros.
    if (dt <= 0) continue;
    ProcessPerfInfo p;
    p.Pid = n.Pid;
    p.PPid = n.PPid;
    // Ten million 100-ns units make one second. Growth of 20,000,000 over 2 s on 4 processors is 2
    // CPU seconds out of 8, so 25 percent.
    p.Cpu =
        static_cast<float>(static_cast<double>(Growth(n.Cpu, o.Cpu)) / processors / dt * 100 / 10'000'000);
    p.ReadBps = static_cast<float>(static_cast<double>(Growth(n.ReadBytes, o.ReadBytes)) / dt);
    p.WriteBps = static_cast<float>(static_cast<double>(Growth(n.WriteBytes, o.WriteBytes)) / dt);
    p.MemoryBytes = n.MemoryBytes;
    p.MemoryPercent = n.MemoryPercent;
    p.Cmd1 = n.Cmd1;
    p.Cmd2 = n.Cmd2;
    p.User = n.User;
    p.State = n.State;
    p.CreateTime = n.CreateTime;
    out.push_back(std::move(p));
  }
  // The map has no defined order, so the sort makes the output stable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Pid < b.Pid; });
  return out;
}

Measurement measureProcessPerformance() {
  Measurement m;
  std::uint64_t total = 0;
  if (auto st = platform::GlobalMemoryStatusEx()) total = st->ullTotalPhys;
  std::vector<platform::Win32_Process> rows;
  // A true result is an error; the empty measurement then yields no differences.
  if (wmi::Query(wmi::CreateQuery<platform::Win32_Process>(" where ProcessId > 0 "), rows)) return m;
  m.reserve(rows.size());
  for (const auto& row : rows) {
    if (row.ProcessId == 0) continue;
    // The separate owner lookup is made only for rows that lack one.
    std::string owner = row.Owner.empty() ? platform::ProcessOwner(row.ProcessId) : std::string();
    m[static_cast<std::int32_t>(row.ProcessId)] = ProcessInfoOf(row, total, SteadyMs(), owner);
  }
  return m;
}

}  // namespace ostrel::counter
