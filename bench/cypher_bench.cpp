// Cost of protecting message bodies: the AES encipher step alone, the whole
// Encrypt (pad, copy, encipher) and the hide scramble, over 64 KiB.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "platform/aes.h"
#include "util/crypto/cypher.h"

namespace {

// A multiple of the 16-byte AES block (4,096 blocks), so the bare ECB step can take the buffer
// without padding.
constexpr std::size_t kBufferBytes = 64 * 1024;

// Repeatable input: byte i is i * 31 + 7 cut to 8 bits, so 7, 38, 69 and, at i = 9, 286 - 256 =
// 30. Serves as key and as data.
ostrel::Bytes Filled(std::size_t n) {
  ostrel::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return b;
}

void BM_AesEcbEncipher(benchmark::State& state) {
  // Key bytes: 16, 24 and 32 select AES-128, AES-192 and AES-256.
  const auto key_len = static_cast<std::size_t>(state.range(0));
  ostrel::Bytes key = Filled(key_len);
  auto aes = ostrel::platform::NewAesEcb(key.data(), key.size());
  if (!aes) {
    state.SkipWithError(aes.Err().Message().c_str());
    return;
  }
  ostrel::Bytes buf = Filled(kBufferBytes);
  for (auto _ : state) {
    // Enciphers in place, so each pass works on the previous pass's output and no copy is timed. A
    // failure aborts, as a rate from failed passes would mean nothing.
    if ((*aes)->Encrypt(buf.data(), buf.data(), buf.size())) std::abort();
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(kBufferBytes));
}
BENCHMARK(BM_AesEcbEncipher)->Arg(16)->Arg(24)->Arg(32);

void BM_CypherEncrypt(benchmark::State& state) {
  ostrel::crypto::Cypher cypher(Filled(16), 0x01020304, 128);
  ostrel::Bytes data = Filled(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    ostrel::Bytes out = cypher.Encrypt(data);
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the plain input bytes, not the padded output: 200 is 12 blocks and 8 bytes over, so the
  // small case also carries padding cost.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CypherEncrypt)->Arg(200)->Arg(kBufferBytes);

void BM_CypherHide(benchmark::State& state) {
  ostrel::crypto::Cypher cypher(Filled(16), 0x01020304, 128);
  ostrel::Bytes buf = Filled(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    cypher.Hide(buf);
    benchmark::DoNotOptimize(buf.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_CypherHide)->Arg(200)->Arg(kBufferBytes);

}  // namespace
