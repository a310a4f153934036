// The secure-mode send path of one pack: serialise, pad to the cipher block
// and encipher with AES-128 in ECB mode, as the send task does before it
// writes the frame. Bytes counted are the enciphered body's.
#include <benchmark/benchmark.h>

#include "lang/pack/pack_io.h"
#include "lang/pack/param_pack.h"
#include "lang/pack/sm_proc_perf_pack.h"
#include "process_report.h"
#include "net/protect.h"
#include "util/crypto/cypher.h"

namespace ostrel {
namespace {

constexpr int kLevel = 128;
constexpr std::uint8_t kSecureFlag = 2;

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
  SMProcPerfPack pack = bench::ProcessReport(1000);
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
