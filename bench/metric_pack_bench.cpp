// Writing and reading a process report of 1,000 processes, each listening on 3 ports.
#include <benchmark/benchmark.h>

#include "io/data_input.h"
#include "io/data_output.h"
#include "lang/pack/sm_proc_perf_pack.h"

namespace ostrel {
namespace {

SMProcPerfPack MakeProcPack(int processes) {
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

// The send path starts its writer with room for a typical report.
constexpr std::size_t kOutputReserve = 4096;

void BM_ProcPerfPackWrite(benchmark::State& state) {
  SMProcPerfPack pack = MakeProcPack(1000);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    DataOutputX out(kOutputReserve);
    out.WriteShort(pack.GetPackType());
    pack.Write(out);
    bytes = out.Size();
    benchmark::DoNotOptimize(out.Buffer().data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ProcPerfPackWrite)->Unit(benchmark::kMicrosecond);

void BM_ProcPerfPackRead(benchmark::State& state) {
  DataOutputX out;
  MakeProcPack(1000).Write(out);
  Bytes bytes = out.ToByteArray();
  for (auto _ : state) {
    SMProcPerfPack pack;
    DataInputX in(bytes);
    pack.Read(in);
    benchmark::DoNotOptimize(pack.Proc.data());
  }
}
BENCHMARK(BM_ProcPerfPackRead)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ostrel
