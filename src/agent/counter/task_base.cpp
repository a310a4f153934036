/*
 * Collects processor, memory and uptime figures and puts them into one SMBasePack.
 * TaskBASE::process drives the run: GetCPUUtil reads the processor counters in one batch, and
 * GetMemoryUtil copies the WinMemoryStat that GetMemoryUsage assembles from several sources.
 * Batched counter values are read back by position, so a path list and the indexes that read it
 * must change together. Between runs the task keeps a run count, which holds back the first
 * result.
 */
#include "agent/counter/task_base.h"

#include <cmath>
#include <cstdio>

#include "lang/pack/sm_base_pack.h"
#include "osinfo/pdh/collect_query.h"
#include "osinfo/wmi/wmi.h"
#include "platform/memory_status.h"
#include "platform/processor_count.h"
#include "security/security_master.h"
#include "util/clock.h"
#include "util/safe_for.h"

namespace ostrel::counter {
namespace {

std::string ProcessorPath(int i, const char* counter) {
  return "\\Processor(" + std::to_string(i) + ")\\" + counter;
}

// Serves as the uptime source when the constructor is given none. The cast drops the fraction, so
// 93.7 becomes 93.
std::int64_t CounterUptime() {
  return static_cast<std::int64_t>(pdh::CollectQueryDouble("\\System\\System Up Time"));
}

}  // namespace

// User and System are kept as read and Idle gives way. With 30, 10 and an Idle of 95 the sum is
// 135, so Idle becomes 60; with an Idle of 55 the sum is 95 and nothing changes.
void CorrectIdle(CpuWindow& cpu) {
  float s = cpu.User + cpu.System;
  if (std::fabs(100 - (cpu.Idle + s)) > 10) cpu.Idle = 100 - s;
}

CpuUtil GetCPUUtil(int processors) {
  // Every processor's counters come from one collection: the kernel's table is read once a run.
  std::vector<std::string> paths = {"\\Processor(_Total)\\% User Time",
                                    "\\Processor(_Total)\\% Privileged Time",
                                    "\\Processor(_Total)\\% Idle Time", "\\System\\Processor Queue Length"};
  // The order of these pushes fixes the offsets used when the values are read back.
  for (int i = 0; i < processors; ++i) {
    paths.push_back(ProcessorPath(i, "% User Time"));
    paths.push_back(ProcessorPath(i, "% Privileged Time"));
    paths.push_back(ProcessorPath(i, "% Idle Time"));
  }
  auto v = pdh::CollectQueryDoubles(paths);
  auto at = [&](std::size_t i) { return static_cast<float>(v[i]); };
  CpuUtil u;
  u.Total.User = at(0);
  u.Total.System = at(1);
  u.Total.Idle = at(2);
  // The correction is applied to the total alone; the per-processor entries below keep their idle
  // value as read.
  CorrectIdle(u.Total);
  for (int i = 0; i < processors; ++i) {
    // Four shared values come first, then three per processor, so processor 0 starts at index 4
    // and processor 2 at index 10.
    std::size_t k = 4 + 3 * static_cast<std::size_t>(i);
    CpuWindow c;
    c.User = at(k);
    c.System = at(k + 1);
    c.Idle = at(k + 2);
    // The queue length is one counter for the whole system, so each core entry carries the same
    // number.
    c.ProcessorQueueLength = at(3);
    u.Cores.push_back(c);
  }
  return u;
}

CpuUtil GetCPUUtil() { return GetCPUUtil(platform::HostProcessorCount()); }

void AddPageFiles(const std::vector<platform::Win32_PageFileUsage>& rows, WinMemoryStat& m) {
  for (const auto& r : rows) {
    // Adds to what m already holds, so the swap fields must start at zero. Widening before the
    // multiplication matters: 4096 MiB is 4294967296 bytes, one more than 32 bits can hold.
    m.SwapTotal += static_cast<std::uint64_t>(r.AllocatedBaseSize) * 1048576;
    m.SwapUsed += static_cast<std::uint64_t>(r.CurrentUsage) * 1048576;
  }
  // A page file reports more in use than allocated only mid-resize; never wrap below zero.
  m.SwapFree = m.SwapTotal >= m.SwapUsed ? m.SwapTotal - m.SwapUsed : 0;
  // Without any page file the total is 0, and the ratio keeps its earlier value instead of being
  // divided by zero.
  if (m.SwapTotal != 0)
    m.SwapPused =
        static_cast<float>(static_cast<double>(m.SwapUsed) / static_cast<double>(m.SwapTotal) * 100);
}

// Each source fills its own fields, so when the memory status or a WMI query fails, those fields
// stay at zero and the rest is still reported.
WinMemoryStat GetMemoryUsage() {
  WinMemoryStat m;
  if (auto st = platform::GlobalMemoryStatusEx()) {
    m.Total = st->ullTotalPhys;
    // Capping the free amount at the total keeps the unsigned subtraction on the next line from
    // wrapping round to a huge value.
    m.Free = m.Available = std::min(st->ullAvailPhys, st->ullTotalPhys);
    m.Used = m.Total - m.Free;
    if (m.Total != 0) {
      m.Pused =
          static_cast<float>(static_cast<double>(m.Total - m.Free) / static_cast<double>(m.Total) * 100);
      m.Pavailable = static_cast<float>(static_cast<double>(m.Free) / static_cast<double>(m.Total) * 100);
    }
  }
  auto counters = pdh::CollectQueryDoubles(
      {"\\Memory\\Pool Paged Bytes", "\\Memory\\Pool Nonpaged Bytes", "\\Memory\\Page Faults/sec"});
  m.PoolPagedBytes = static_cast<std::int64_t>(counters[0]);
  m.PoolNonpagedBytes = static_cast<std::int64_t>(counters[1]);
  m.PageFaults = static_cast<float>(counters[2]);

  std::vector<platform::Win32_PageFileUsage> pages;
  // Query returns an error, so the negation means success and the rows are added only then.
  if (!wmi::Query(wmi::CreateQuery<platform::Win32_PageFileUsage>(""), pages)) AddPageFiles(pages, m);

  std::uint32_t v = platform::GetVersion();
  if ((v >> 16) >= 6 && (v & 0xFFFF) != 0) {
    std::vector<platform::Win32_PerfFormattedData_PerfOS_Memory> rows;
    if (!wmi::Query(wmi::CreateQuery<platform::Win32_PerfFormattedData_PerfOS_Memory>(""), rows) &&
        !rows.empty())
      m.Cached = rows[0].StandbyCacheCoreBytes + rows[0].StandbyCacheNormalPriorityBytes +
                 rows[0].StandbyCacheReserveBytes;
  } else if (auto perf = platform::GetPerformanceInfo()) {
    // SystemCache counts pages; multiplied by the page size it becomes bytes like the other
    // fields, so 1000 pages of 4096 bytes give 4096000.
    m.Cached = perf->SystemCache * perf->PageSize;
  }
  return m;
}

MemoryWindow GetMemoryUtil() {
  WinMemoryStat m = GetMemoryUsage();
  MemoryWindow w;
  w.Total = static_cast<std::int64_t>(m.Total);
  w.Free = static_cast<std::int64_t>(m.Free);
  w.Cached = static_cast<std::int64_t>(m.Cached);
  w.Used = static_cast<std::int64_t>(m.Used);
  w.Pused = m.Pused;
  w.Available = static_cast<std::int64_t>(m.Available);
  w.Pavailable = m.Pavailable;
  w.PageFault = m.PageFaults;
  w.SwapUsed = static_cast<std::int64_t>(m.SwapUsed);
  w.SwapPused = m.SwapPused;
  w.SwapTotal = static_cast<std::int64_t>(m.SwapTotal);
  w.PoolPagedBytes = m.PoolPagedBytes;
  w.PoolNonpagedBytes = m.PoolNonpagedBytes;
  return w;
}

// An empty std::function tests false, which is how a default-constructed task ends up with
// CounterUptime.
TaskBASE::TaskBASE(UptimeSource uptime) : uptime_(uptime ? std::move(uptime) : UptimeSource(CounterUptime)) {}

std::unique_ptr<Pack> TaskBASE::process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                        std::int64_t now) {
  // Stays null until the step below has run to its end. The run count is raised outside that step,
  // so a first run that yields no pack still counts as the priming run.
  std::unique_ptr<SMBasePack> pack;
  Safe("taskbase", [&] {
    auto p = std::make_unique<SMBasePack>();
    p->Pcode = pcode;
    p->Oid = oid;
    p->Time = now;
    p->OS = os;
    CpuUtil cpu = GetCPUUtil();
    p->Cpu = std::make_unique<CpuWindow>(cpu.Total);
    for (const auto& c : cpu.Cores) p->CpuCore.push_back(std::make_unique<CpuWindow>(c));
    p->Memory = std::make_unique<MemoryWindow>(GetMemoryUtil());
    p->UpTime = uptime_();
    // The local clock in whole seconds, separate from Time, which carries the caller's time stamp.
    p->EpochTime = SysNow() / 1000;
    p->IP = secure::GetSecurityMaster().IP;
    pack = std::move(p);
  });
  // The first call only stores the first samples of the rate counters.
  if (++runCnt < 2) return nullptr;
  return pack;
}

}  // namespace ostrel::counter
