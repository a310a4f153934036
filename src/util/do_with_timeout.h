// A time limit for a piece of work that cannot be interrupted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace ostrel {

// Runs `run` on a task thread of its own (inside PanicLogger) and waits until it returns
// or `limit_ns` nanoseconds pass. When the limit passes first, `on_timeout` (if given) is
// called on the calling thread and the call returns; the run goes on by itself. A run that
// ends in a fault gives no completion signal, so the wait then lasts the whole limit.
// `name` only labels the call.
void DoWithTimeoutEx(std::int64_t limit_ns, std::function<void()> run, std::string_view name,
                     const std::function<void()>& on_timeout);

// Runs that outlived their limit and have not ended yet (finished ones are cleaned up here).
std::size_t OverdueTaskCount();

}  // namespace ostrel
