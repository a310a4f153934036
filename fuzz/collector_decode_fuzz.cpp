// Feeds bytes to the collector's decoding of an agent's frame body: the pack
// read (with the packs that are read by code) and its JSON form, with a text
// table filled from earlier inputs.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "collector/agent_pack.h"
#include "collector/pack_json.h"
#include "lang/pack/text_pack.h"

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

namespace {

// Counts the JSON text instead of keeping it: a short body may legally decode to a
// text of zeros as long as the array cap (reads past the end are zero-filled), whose escaped form is six
// times that; the serializer runs over all of it without one huge allocation.
class CountingOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++count_; }
  void write_characters(const char*, std::size_t length) override { count_ += length; }

 private:
  std::size_t count_ = 0;
};

void Serialize(const nlohmann::json& json) {
  nlohmann::detail::serializer<nlohmann::json> s(std::make_shared<CountingOutput>(), ' ',
                                                 nlohmann::json::error_handler_t::replace);
  s.dump(json, false, false, 0);
}

}  // namespace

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
  Serialize(collector::PackToJson(**r, &texts));
  return 0;
}
