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

float Counter(const std::string& path) { return static_cast<float>(pdh::CollectQueryDouble(path)); }

std::string ProcessorPath(int i, const char* counter) {
  return "\\Processor(" + std::to_string(i) + ")\\" + counter;
}

std::int64_t CounterUptime() {
  return static_cast<std::int64_t>(pdh::CollectQueryDouble("\\System\\System Up Time"));
}

}  // namespace

void CorrectIdle(CpuWindow& cpu) {
  float s = cpu.User + cpu.System;
  if (std::fabs(100 - (cpu.Idle + s)) > 10) cpu.Idle = 100 - s;
}

CpuUtil GetCPUUtil(int processors) {
  CpuUtil u;
  u.Total.User = Counter("\\Processor(_Total)\\% User Time");
  u.Total.System = Counter("\\Processor(_Total)\\% Privileged Time");
  u.Total.Idle = Counter("\\Processor(_Total)\\% Idle Time");
  CorrectIdle(u.Total);
  for (int i = 0; i < processors; ++i) {
    CpuWindow c;
    c.User = Counter(ProcessorPath(i, "% User Time"));
    c.System = Counter(ProcessorPath(i, "% Privileged Time"));
    c.Idle = Counter(ProcessorPath(i, "% Idle Time"));
    c.ProcessorQueueLength = Counter("\\System\\Processor Queue Length");
    u.Cores.push_back(c);
  }
  return u;
}

CpuUtil GetCPUUtil() { return GetCPUUtil(platform::UsableProcessorCount()); }

void AddPageFiles(const std::vector<platform::Win32_PageFileUsage>& rows, WinMemoryStat& m) {
  for (const auto& r : rows) {
    m.SwapTotal += static_cast<std::uint64_t>(r.AllocatedBaseSize) * 1048576;
    m.SwapUsed += static_cast<std::uint64_t>(r.CurrentUsage) * 1048576;
  }
  // A page file reports more in use than allocated only mid-resize; never wrap below zero.
  m.SwapFree = m.SwapTotal >= m.SwapUsed ? m.SwapTotal - m.SwapUsed : 0;
  if (m.SwapTotal != 0)
    m.SwapPused =
        static_cast<float>(static_cast<double>(m.SwapUsed) / static_cast<double>(m.SwapTotal) * 100);
}

WinMemoryStat GetMemoryUsage() {
  WinMemoryStat m;
  if (auto st = platform::GlobalMemoryStatusEx()) {
    m.Total = st->ullTotalPhys;
    m.Free = m.Available = std::min(st->ullAvailPhys, st->ullTotalPhys);
    m.Used = m.Total - m.Free;
    if (m.Total != 0) {
      m.Pused =
          static_cast<float>(static_cast<double>(m.Total - m.Free) / static_cast<double>(m.Total) * 100);
      m.Pavailable = static_cast<float>(static_cast<double>(m.Free) / static_cast<double>(m.Total) * 100);
    }
  }
  m.PoolPagedBytes = static_cast<std::int64_t>(pdh::CollectQueryDouble("\\Memory\\Pool Paged Bytes"));
  m.PoolNonpagedBytes = static_cast<std::int64_t>(pdh::CollectQueryDouble("\\Memory\\Pool Nonpaged Bytes"));

  std::vector<platform::Win32_PageFileUsage> pages;
  if (!wmi::Query(wmi::CreateQuery<platform::Win32_PageFileUsage>(""), pages)) AddPageFiles(pages, m);

  std::uint32_t v = platform::GetVersion();
  if ((v >> 16) >= 6 && (v & 0xFFFF) != 0) {
    std::vector<platform::Win32_PerfFormattedData_PerfOS_Memory> rows;
    if (!wmi::Query(wmi::CreateQuery<platform::Win32_PerfFormattedData_PerfOS_Memory>(""), rows) &&
        !rows.empty())
      m.Cached = rows[0].StandbyCacheCoreBytes + rows[0].StandbyCacheNormalPriorityBytes +
                 rows[0].StandbyCacheReserveBytes;
  } else if (auto perf = platform::GetPerformanceInfo()) {
    m.Cached = perf->SystemCache * perf->PageSize;
  }
  m.PageFaults = Counter("\\Memory\\Page Faults/sec");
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

TaskBASE::TaskBASE(UptimeSource uptime) : uptime_(uptime ? std::move(uptime) : UptimeSource(CounterUptime)) {}

std::unique_ptr<Pack> TaskBASE::process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                        std::int64_t now) {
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
    p->EpochTime = SysNow() / 1000;
    p->IP = secure::GetSecurityMaster().IP;
    pack = std::move(p);
  });
  // The first call only stores the first samples of the rate counters.
  if (++runCnt < 2) return nullptr;
  return pack;
}

}  // namespace ostrel::counter
