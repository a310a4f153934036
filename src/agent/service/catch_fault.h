// The fault boundary of the entry point's operations: a fault is written to the agent log
// at debug level with the operation's name and the time, and the operation's result is
// left empty (no error).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

#include "util/log.h"

namespace ostrel::service {

// "2024-01-02 15:04:05 +0900 KST" for milliseconds since the Unix epoch.
std::string LocalTimeText(std::int64_t ms);

void LogCaughtFault(std::string_view name);

template <typename F>
auto CatchAs(std::string_view name, F&& f) -> std::invoke_result_t<F&&> {
  using R = std::invoke_result_t<F&&>;
  try {
    return std::invoke(std::forward<F>(f));
  } catch (...) {
    LogCaughtFault(name);
    if constexpr (!std::is_void_v<R>) return R{};
  }
}

}  // namespace ostrel::service
