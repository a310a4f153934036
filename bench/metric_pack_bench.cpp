// Writing and reading a process report of 1,000 processes, each listening on 3 ports.
#include <benchmark/benchmark.h>

#include "io/data_input.h"
#include "io/data_output.h"
#include "lang/pack/sm_proc_perf_pack.h"
#include "process_report.h"

namespace ostrel {
namespace {

// The send path starts its writer with room for a typical report.
constexpr std::size_t kOutputReserve = 4096;

void BM_ProcPerfPackWrite(benchmark::State& state) {
  SMProcPerfPack pack = bench::ProcessReport(1000);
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
  bench::ProcessReport(1000).Write(out);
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
