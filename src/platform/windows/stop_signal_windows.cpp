// One stop callback per stop state, registered by the first wait on it and kept until the
// stop comes (or can no longer come), so that no waiter ever drops a callback that another
// thread may be running (see stop_wait.h).
#include <windows.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <vector>

#include "platform/stop_wait.h"
#include "platform/windows/unique_handle.h"

namespace ostrel::platform {
namespace {

struct Fire {
  std::shared_ptr<StopSignalState> state;
  void operator()() const;
};

}  // namespace

struct StopSignalState {
  explicit StopSignalState(std::stop_token t) : token(std::move(t)), event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  const std::stop_token token;
  const UniqueHandle event;  // manual reset: set once stopped, set from then on
  std::mutex guard;
  // Under guard:
  std::vector<std::condition_variable_any*> waiters;
  std::thread::id builder;  // the thread that registers the callback
  bool armed = false;       // the callback is registered and belongs to its stop request
  bool fired = false;
  bool fired_inline = false;  // ran inside the registration: the stop came first
  // Touched by the builder until armed, then only by the stop's own callback.
  std::optional<std::stop_callback<Fire>> callback;
};

namespace {

std::mutex g_mutex;
std::vector<std::shared_ptr<StopSignalState>> g_states;  // one per stop state waited on

void Fire::operator()() const {
  std::shared_ptr<StopSignalState> keep = state;  // *this goes with the callback below
  {
    std::lock_guard lock(g_mutex);
    std::erase(g_states, keep);
  }
  bool drop = false;
  {
    std::lock_guard lock(keep->guard);
    keep->fired = true;
    keep->fired_inline = !keep->armed && keep->builder == std::this_thread::get_id();
    ::SetEvent(keep->event.get());
    for (auto* cv : keep->waiters) cv->notify_all();
    drop = keep->armed;
  }
  // A callback may drop itself on the thread that runs it: the stop request then waits
  // for nothing. Unarmed, it ran inline (the builder drops it) or raced the registration
  // on another thread, where it stays: a few bytes and an event, never a hang.
  if (drop) keep->callback.reset();
}

// A state whose every stop source is gone can never stop: its callback can go (it cannot be
// running, nobody can request the stop). Only registered ones: a registration in progress
// belongs to its builder.
bool CanNeverStop(StopSignalState& s) {
  if (s.token.stop_possible()) return false;
  std::lock_guard lock(s.guard);
  return s.armed && !s.fired;
}

std::shared_ptr<StopSignalState> Acquire(const std::stop_token& stop) {
  std::vector<std::shared_ptr<StopSignalState>> dead;
  std::shared_ptr<StopSignalState> found;
  bool build = false;
  {
    std::lock_guard lock(g_mutex);
    auto gone = std::stable_partition(g_states.begin(), g_states.end(),
                                      [](const auto& s) { return !CanNeverStop(*s); });
    std::move(gone, g_states.end(), std::back_inserter(dead));
    g_states.erase(gone, g_states.end());
    for (const auto& s : g_states)
      if (s->token == stop) found = s;
    if (!found) {
      found = std::make_shared<StopSignalState>(stop);
      found->builder = std::this_thread::get_id();
      g_states.push_back(found);
      build = true;
    }
  }
  for (auto& d : dead) d->callback.reset();  // breaks the state's hold on itself
  if (!build) return found;
  found->callback.emplace(stop, Fire{found});
  std::lock_guard lock(found->guard);
  if (found->fired_inline)
    found->callback.reset();  // never registered: nothing to wait for
  else if (!found->fired)
    found->armed = true;
  return found;
}

}  // namespace

StopSignal::StopSignal(std::stop_token stop, std::condition_variable_any* cv) : cv_(cv) {
  if (!stop.stop_possible()) return;
  state_ = Acquire(stop);
  if (cv_) {
    std::lock_guard lock(state_->guard);
    state_->waiters.push_back(cv_);
  }
}

StopSignal::~StopSignal() {
  if (!state_ || !cv_) return;
  std::lock_guard lock(state_->guard);
  auto it = std::find(state_->waiters.begin(), state_->waiters.end(), cv_);
  if (it != state_->waiters.end()) state_->waiters.erase(it);
}

void* StopSignal::Event() const { return state_ ? state_->event.get() : nullptr; }

std::mutex* StopSignal::Guard() const { return state_ ? &state_->guard : nullptr; }

}  // namespace ostrel::platform
