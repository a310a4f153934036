// Feeds bytes to the collector's decoding of an agent's frame body: the pack
// read (with the packs that are read by code) and its JSON form, with a text
// table filled from earlier inputs.
#include <cstddef>
#include <cstdint>

#include "collector/agent_pack.h"
#include "collector/pack_json.h"
#include "lang/pack/text_pack.h"

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ostrel;
  static collector::TextTable texts(4096);
  auto r = collector::DecodeAgentPack(data, size);
  if (!r.Ok()) {
    if (r.Err().Message().rfind("Pack parse error ", 0) != 0) __builtin_trap();
    return 0;
  }
  if (*r == nullptr) return 0;
  if (auto* text = dynamic_cast<TextPack*>(r->get())) {
    for (const TextRec& rec : text->records) texts.Add(rec.Div, rec.Hash, rec.Text);
  }
  auto json = collector::PackToJson(**r, &texts);
  (void)json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
