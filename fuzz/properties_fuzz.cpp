// Arbitrary bytes into the properties parser: lexing, parsing, the expansion check and reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "util/properties/properties.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the encoding.
  auto encoding =
      (data[0] & 1) ? ostrel::properties::Encoding::kIso8859_1 : ostrel::properties::Encoding::kUtf8;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto loaded = ostrel::properties::Load(text, encoding);
  if (!loaded) return 0;
  for (const auto& key : loaded->Keys()) {
    auto value = loaded->TryGet(key);
    if (!value || !value->has_value()) __builtin_trap();  // every value expanded at load
  }
  return 0;
}
