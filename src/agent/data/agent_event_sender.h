// Agent events (a watched log file appeared, failed or was skipped) leave as
// "agent_event" tag-count packs on the hidden channel, like the agent's other
// notes about itself.
#pragma once

#include <memory>

#include "lang/pack/tag_count_pack.h"
#include "util/agent_event.h"

namespace ostrel::data {

// The pack of one event, header unset: tags as texts, fields by their type.
std::unique_ptr<TagCountPack> AgentEventPack(const TagCountArgs& event);

// From now on every agent event (and every one still pending) is sent.
void StartSendingAgentEvents();

}  // namespace ostrel::data
