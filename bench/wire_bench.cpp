// Wire encoding and text hash throughput.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "io/data_input.h"
#include "io/data_output.h"
#include "util/hash/crc_table.h"
#include "util/hash/hash.h"

namespace ostrel {
namespace {

// Numbers spread over every width of the decimal ladder.
std::vector<std::int64_t> DecimalSamples(std::size_t n) {
  std::mt19937_64 rng(42);
  std::vector<std::int64_t> out(n);
  for (auto& v : out) {
    // Picks a width first, then a value of that width: bits = 7 shifts by 56 and leaves 0..255,
    // bits = 0 leaves 0 or 1. Drawing plain 64-bit values instead would make nearly all of them
    // long and hardly touch the short encodings.
    int bits = static_cast<int>(rng() % 64);
    v = static_cast<std::int64_t>(rng() >> (63 - bits)) * ((rng() & 1) ? 1 : -1);
  }
  return out;
}

void BM_DecimalWriteRead(benchmark::State& state) {
  const auto samples = DecimalSamples(1'000'000);
  for (auto _ : state) {
    // Starts with room for 5 bytes a sample, 5,000,000 in all, to keep buffer growth out of the
    // timing.
    DataOutputX out(samples.size() * 5);
    for (auto v : samples) out.WriteDecimal(v);
    DataInputX in(out.Buffer());
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) sum += in.ReadDecimal();
    benchmark::DoNotOptimize(sum);
  }
  // One item is a number both written and read back, so the rate covers the round trip.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * samples.size()));
}
BENCHMARK(BM_DecimalWriteRead)->Unit(benchmark::kMillisecond);

// 1,024 texts of 64 characters from '!' (33) to 'z' (33 + 89 = 122). The fixed seed gives each
// hash benchmark the same texts, so their rates compare directly.
std::vector<std::string> Texts64() {
  std::mt19937 rng(1);
  std::vector<std::string> texts(1024, std::string(64, ' '));
  for (auto& t : texts) {
    for (auto& c : t) c = static_cast<char>('!' + rng() % 90);
  }
  return texts;
}

void BM_HashStr64(benchmark::State& state) {
  const auto texts = Texts64();
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index from 1023 to 0 without a division; it works only while the number
    // of texts is 1,024, a power of two.
    benchmark::DoNotOptimize(HashStr(texts[i++ & 1023]));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 64));
}
BENCHMARK(BM_HashStr64);

// The plain one-byte table loop, for comparison with the library CRC.
void BM_HashByTable64(benchmark::State& state) {
  const auto texts = Texts64();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& t = texts[i++ & 1023];
    benchmark::DoNotOptimize(HashByTable(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 64));
}
BENCHMARK(BM_HashByTable64);

// zlib's crc32 (the same function), for comparison.
void BM_ZlibCrc32_64(benchmark::State& state) {
  const auto texts = Texts64();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& t = texts[i++ & 1023];
    // 0 is zlib's starting value for a new checksum; each text is hashed on its own, not chained
    // to the last.
    benchmark::DoNotOptimize(crc32(0, reinterpret_cast<const Bytef*>(t.data()), static_cast<uInt>(t.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 64));
}
BENCHMARK(BM_ZlibCrc32_64);

void BM_Hash64Of64(benchmark::State& state) {
  const auto texts = Texts64();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& t = texts[i++ & 1023];
    benchmark::DoNotOptimize(Hash64(reinterpret_cast<const std::uint8_t*>(t.data()), t.size()));
  }
  // 64 is the fixed text length from Texts64 and must change with it, or the reported rate is
  // wrong.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * 64));
}
BENCHMARK(BM_Hash64Of64);

}  // namespace
}  // namespace ostrel
