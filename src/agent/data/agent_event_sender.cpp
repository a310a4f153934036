/*
 * Turns agent events into tag-count packs for the hidden channel. The sink that
 * StartSendingAgentEvents installs builds each pack with AgentEventPack, then fills in the header
 * and sends it.
 */
#include "agent/data/agent_event_sender.h"

#include <type_traits>
#include <variant>

#include "agent/data/data_channels.h"
#include "lang/value/number_values.h"
#include "security/security_master.h"
#include "util/clock.h"

namespace ostrel::data {

std::unique_ptr<TagCountPack> AgentEventPack(const TagCountArgs& event) {
  auto pack = std::make_unique<TagCountPack>();
  pack->Category = event.Category;
  for (const auto& [key, text] : event.Tags) pack->PutTags(key, text);
  // The entry, not a structured binding: clang does not capture bindings in lambdas.
  for (const auto& field : event.Fields) {
    const std::string& key = field.first;
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // A bool converts implicitly to the number types, so it is wrapped explicitly to stay a
          // boolean value.
          if constexpr (std::is_same_v<T, bool>) {
            pack->Put(key, std::make_shared<BoolValue>(v));
          } else {
            pack->Put(key, v);
          }
        },
        field.second);
  }
  return pack;
}

void StartSendingAgentEvents() {
  SetAgentEventSink([](TagCountArgs event) {
    auto pack = AgentEventPack(event);
    auto& master = secure::GetSecurityMaster();
    // Read for each event, so a pack carries the identity known when it is sent.
    pack->Pcode = master.PCODE;
    pack->Oid = master.OID;
    pack->Time = Now();
    SendHide(std::move(pack));
  });
}

}  // namespace ostrel::data
