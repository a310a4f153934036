/*
 * Serves local time cut to whole seconds, and the same time shifted by an adjustable offset.
 * Offset and time source are separate atomics, so threads read and change them without a lock.
 */
#include "util/clock.h"

#include <atomic>
#include <chrono>

namespace ostrel {
namespace {

std::atomic<std::int64_t> delta{0};
std::atomic<MillisSource> clock_source{nullptr};

}  // namespace

std::int64_t SysNow() {
  MillisSource source = clock_source.load();
  std::int64_t ms = source ? source()
                           : std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  // Whole seconds, rounded toward the past also before 1970.
  std::int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  // 1999 ms gives 1000; -1 ms has quotient 0 and remainder -1, so it gives -1000 instead of 0.
  return seconds * 1000;
}

std::int64_t Now() { return SysNow() + delta.load(); }

std::int64_t TimeDelta() { return delta.load(); }
void SetTimeDelta(std::int64_t delta_ms) { delta.store(delta_ms); }
void AddTimeDelta(std::int64_t delta_ms) { delta.fetch_add(delta_ms); }

void SetSysClockSource(MillisSource source) { clock_source.store(source); }

}  // namespace ostrel
