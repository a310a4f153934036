// The fault boundary of background work: a fault raised by the work is stopped, written
// to the agent log with its stack trace, and the work's result is left empty.
#pragma once

#include <functional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace ostrel {

// Writes "<time> <fault text>" followed by the stack trace to the agent log.
void LogFault(std::string_view text, const std::vector<void*>& stack) noexcept;

// Writes the exception being handled; call only inside a catch block. The stack is the one
// where an ostrel::Fault was raised, or else the stack of the handler.
void LogCurrentFault() noexcept;

// Runs f; when it faults, logs the fault and returns an empty (value-initialised) result.
template <typename F>
auto PanicLogger(F&& f) -> std::invoke_result_t<F&&> {
  using R = std::invoke_result_t<F&&>;
  try {
    return std::invoke(std::forward<F>(f));
  } catch (...) {
    LogCurrentFault();
    if constexpr (!std::is_void_v<R>) return R{};
  }
}

}  // namespace ostrel
