// Agent events: notes about the agent's own work (a watched log file appeared, failed or
// was skipped) that go to the server as tag-count records of category "agent_event".
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace ostrel {

using EventField = std::variant<std::string, std::int64_t, double, bool>;
using EventTags = std::map<std::string, std::string>;
using EventFields = std::map<std::string, EventField>;

struct TagCountArgs {
  std::string Category;
  EventTags Tags;
  EventFields Fields;
};

// Events kept while nothing takes them; beyond this the oldest is dropped.
inline constexpr std::size_t kMaxPendingAgentEvents = 1000;

// Queues an event and returns at once. With a sink set the event goes to the sink;
// otherwise it waits in the pending list.
void AgentEventAsync(EventTags tags, EventFields fields);

// Where events go from now on (the transport sets it once it is up); the sink must not
// block. Events pending until then are handed to the new sink at once. An empty sink
// returns to keeping events pending.
using AgentEventSink = std::function<void(TagCountArgs)>;
void SetAgentEventSink(AgentEventSink sink);

// Takes the pending events, oldest first.
std::vector<TagCountArgs> TakePendingAgentEvents();

}  // namespace ostrel
