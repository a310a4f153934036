// A process report of `processes` processes, each listening on 3 ports: the largest
// pack the agent sends, shared by the pack and send-path benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lang/pack/sm_proc_perf_pack.h"

namespace ostrel::bench {

inline SMProcPerfPack ProcessReport(int processes) {
  SMProcPerfPack pack;
  pack.Pcode = 1234567;
  pack.Oid = -99887766;
  pack.Time = 1760000000000;
  pack.OS = 2;
  pack.Proc.reserve(static_cast<std::size_t>(processes));
  for (int p = 0; p < processes; ++p) {
    ProcPerf& r = pack.Proc.emplace_back();
    r.Ppid = 4;
    r.Pid = 1000 + p * 4;
    r.Cpu = 0.25f * static_cast<float>(p % 8);
    r.MemoryBytes = 50'000'000LL + p * 4096LL;
    r.MemoryPercent = 1.5f;
    r.ReadBps = 1024.f * static_cast<float>(p);
    r.WriteBps = 512.f;
    r.Cmd1 = 0x1234567 + p;
    r.Cmd2 = -0x7654321 - p;
    r.User = 77;
    r.State = 88;
    r.CreateTime = 1759990000000LL + p;
    for (int n = 0; n < 3; ++n) {
      r.Net.push_back(ProcNetPerf{0x0A000001, static_cast<std::uint16_t>(8000 + p + n), n});
    }
  }
  return pack;
}

}  // namespace ostrel::bench
