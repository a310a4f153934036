// Feeds bytes to ToPack. A read either fails with "Pack parse error ..." or gives
// a pack (or none); a general pack written again reads back to the same bytes.
// The same bytes are also read as the packs that are only read by code.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lang/pack/attr_pack.h"
#include "lang/pack/extension_pack.h"
#include "lang/pack/pack_io.h"
#include "lang/pack/tag_count_pack.h"
#include "util/fault.h"

// A few input bytes may legitimately claim a blob up to the array cap (zero-filled);
// keep ASan's quarantine of freed memory small so that such inputs do not add
// up past the RSS limit.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

// Written forms larger than this are not read back again (time and memory).
constexpr std::size_t kMaxRoundTrip = 1 << 20;

namespace {

// The packs the factory never makes are read directly by code (the collector
// does so); their reads fault or succeed, and what they read can be written.
template <typename P>
void ReadDirectly(const std::uint8_t* data, std::size_t size) {
  P pack;
  ostrel::DataInputX in(data, size);
  try {
    pack.Read(in);
  } catch (const ostrel::Fault&) {
    return;
  }
  (void)pack.ToString();
  (void)ostrel::ToBytesPack(pack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  ReadDirectly<TagCountPack>(data, size);
  ReadDirectly<AttrPack>(data, size);
  ReadDirectly<SMExtension>(data, size);
  auto r = ToPack(data, size);
  if (!r.Ok()) {
    if (r.Err().Message().rfind("Pack parse error ", 0) != 0) __builtin_trap();
    return 0;
  }
  const auto& pack = *r;
  if (pack == nullptr) return 0;
  (void)pack->ToString();
  Bytes bytes = ToBytesPack(*pack);
  std::int16_t code = pack->GetPackType();
  if (code != packtype::kParam && code != packtype::kText && code != packtype::kExtension) return 0;
  if (bytes.size() > kMaxRoundTrip) return 0;
  auto again = ToPack(bytes);
  if (!again.Ok() || *again == nullptr) __builtin_trap();
  if (ToBytesPack(**again) != bytes) __builtin_trap();
  return 0;
}
