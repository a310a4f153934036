/*
 * Reads milliseconds from the steady clock, or from a replacement function held in one atomic
 * pointer, which each call loads once before testing and calling it.
 */
#include "util/monotonic_clock.h"

#include <atomic>
#include <chrono>

namespace ostrel {
namespace {

std::atomic<MonotonicSource> monotonic_source{nullptr};

}  // namespace

std::int64_t MonotonicNow() {
  if (MonotonicSource source = monotonic_source.load()) return source();
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetMonotonicClockSource(MonotonicSource source) { monotonic_source.store(source); }

}  // namespace ostrel
