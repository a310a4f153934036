// The secure-mode send path of one pack: serialise, pad to the cipher block
// and encipher with AES-128 in ECB mode, as the send task does before it
// writes the frame. Bytes counted are the enciphered body's.
#include <benchmark/benchmark.h>

#include "lang/pack/pack_io.h"
#include "lang/pack/param_pack.h"
#include "lang/pack/sm_proc_perf_pack.h"
#include "net/protect.h"
#include "util/crypto/cypher.h"

namespace ostrel {
namespace {

constexpr int kLevel = 128;
constexpr std::uint8_t kSecureFlag = 2;

SMProcPerfPack ProcessReport(int processes) {
  SMProcPerfPack pack;
  pack.Pcode = 1234567;
  pack.Oid = -99887766;
  pack.Time = 1760000000000;
  pack.OS = 2;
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
    for (int n = 0; n < 3; ++n)
      r.Net.push_back(ProcNetPerf{0x0A000001, static_cast<std::uint16_t>(8000 + p + n), n});
  }
  return pack;
}

// A control reply of about 300 bytes.
std::unique_ptr<ParamPack> SmallReply() {
  auto owned = std::make_unique<ParamPack>();
  ParamPack& pack = *owned;
  pack.Pcode = 1234567;
  pack.Oid = -99887766;
  pack.Time = 1760000000000;
  pack.Id = 4;
  pack.Response = 99;
  for (int i = 0; i < 8; ++i)
    pack.PutString("config.key." + std::to_string(i), "value-" + std::string(12, 'x'));
  return owned;
}

void RunSendPath(benchmark::State& state, const Pack& pack) {
  auto cypher = crypto::NewCypher(Bytes(16, 0x3C), 0x01020304, kLevel);
  std::size_t body_size = 0;
  for (auto _ : state) {
    auto body = net::ProtectBody(kSecureFlag, ToBytesPack(pack), kLevel, cypher.get());
    if (!body) {
      state.SkipWithError("encipher failed");
      return;
    }
    body_size = body->size();
    benchmark::DoNotOptimize(body->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(body_size));
  state.counters["body_bytes"] = static_cast<double>(body_size);
}

void BM_SecureSendProcessReport1000(benchmark::State& state) {
  SMProcPerfPack pack = ProcessReport(1000);
  RunSendPath(state, pack);
}
BENCHMARK(BM_SecureSendProcessReport1000)->Unit(benchmark::kMicrosecond);

void BM_SecureSendSmallPack(benchmark::State& state) {
  auto pack = SmallReply();
  RunSendPath(state, *pack);
}
BENCHMARK(BM_SecureSendSmallPack);

}  // namespace
}  // namespace ostrel
