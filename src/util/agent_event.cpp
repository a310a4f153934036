/*
 * Keeps the agent's own events in a bounded list until a sink is set, then passes new ones
 * straight to it. One mutex guards both the list and the sink pointer, so choosing between them
 * and queueing is a single step. Sinks run outside that mutex, on the calling thread, and may
 * therefore raise events themselves.
 */
#include "util/agent_event.h"

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

#include "util/log.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel {
namespace {

// Above this many pending events every new one is reported in the agent log.
constexpr std::size_t kPendingWarnSize = 100;

struct EventState {
  std::mutex mutex;
  std::deque<TagCountArgs> tagCounts;
  std::shared_ptr<const AgentEventSink> sink;
};

EventState& State() {
  static NoDestructor<EventState> state;
  return *state;
}

void Deliver(const AgentEventSink& sink, TagCountArgs event) {
  PanicLogger([&] { sink(std::move(event)); });
}

}  // namespace

void AgentEventAsync(EventTags tags, EventFields fields) {
  TagCountArgs event{"agent_event", std::move(tags), std::move(fields)};
  EventState& state = State();
  // This reference keeps the sink alive through the call below, even when another thread replaces
  // it meanwhile.
  std::shared_ptr<const AgentEventSink> sink;
  std::size_t pending = 0;
  {
    std::lock_guard lock(state.mutex);
    sink = state.sink;
    if (!sink) {
      pending = state.tagCounts.size();
      if (state.tagCounts.size() >= kMaxPendingAgentEvents) state.tagCounts.pop_front();
      state.tagCounts.push_back(std::move(event));
    }
  }
  if (sink) {
    Deliver(*sink, std::move(event));
    return;
  }
  // The count was taken before the push: with 101 events waiting, the 102nd is the first to be
  // reported.
  if (pending > kPendingWarnSize) log::Error("SendTagCountAsync Buffer Overflow Size:", pending);
}

void SetAgentEventSink(AgentEventSink sink) {
  EventState& state = State();
  std::shared_ptr<const AgentEventSink> next;
  if (sink) next = std::make_shared<const AgentEventSink>(std::move(sink));
  std::deque<TagCountArgs> pending;
  {
    std::lock_guard lock(state.mutex);
    state.sink = next;
    if (next) pending.swap(state.tagCounts);
  }
  // The list is only swapped out for a non-null sink, so this loop has nothing to deliver when
  // next is null.
  for (auto& event : pending) Deliver(*next, std::move(event));
}

std::vector<TagCountArgs> TakePendingAgentEvents() {
  EventState& state = State();
  std::lock_guard lock(state.mutex);
  std::vector<TagCountArgs> out(std::make_move_iterator(state.tagCounts.begin()),
                                std::make_move_iterator(state.tagCounts.end()));
  state.tagCounts.clear();
  return out;
}

}  // namespace ostrel
