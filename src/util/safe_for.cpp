/*
 * Runs named bodies under an on/off table and keeps the latest duration recorded for each name.
 * SafeFor and Safe ask IsModuleOn before a body and report through RecordPerf, while ResetPerfMap
 * hands the collected durations over. The table and the durations have separate locks, and neither
 * is held while a body runs.
 */
#include "util/safe_for.h"

#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "util/no_destructor.h"

namespace ostrel {
namespace {

using Steady = std::chrono::steady_clock;
using OnOffTable = std::map<std::string, bool, std::less<>>;

struct ModuleState {
  std::mutex table_mutex;
  std::shared_ptr<const OnOffTable> onofflookup = std::make_shared<const OnOffTable>();
  std::mutex perfMapLock;
  PerfMap perf_map;
};

ModuleState& State() {
  static NoDestructor<ModuleState> state;
  return *state;
}

void OffSleep() { std::this_thread::sleep_for(std::chrono::milliseconds(OffSleepTime)); }

void RecordSince(std::string_view name, Steady::time_point start) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - start).count();
  RecordPerf(name, us);
}

}  // namespace

void SetOnOffLookup(std::map<std::string, bool> table) {
  // Built before locking, so the lock covers only the pointer change; readers holding the old
  // table keep it alive.
  auto next = std::make_shared<const OnOffTable>(table.begin(), table.end());
  ModuleState& state = State();
  std::lock_guard lock(state.table_mutex);
  state.onofflookup = std::move(next);
}

bool IsModuleOn(std::string_view name) {
  ModuleState& state = State();
  std::shared_ptr<const OnOffTable> table;
  {
    std::lock_guard lock(state.table_mutex);
    table = state.onofflookup;
  }
  auto it = table->find(name);
  return it == table->end() || it->second;
}

PerfMap ResetPerfMap() {
  ModuleState& state = State();
  PerfMap fresh;
  std::lock_guard lock(state.perfMapLock);
  state.perf_map.swap(fresh);
  return fresh;
}

void RecordPerf(std::string_view name, std::int64_t microseconds) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // 3000000000 is stored as 2147483647 and -5 as 0.
  auto value = static_cast<std::int32_t>(microseconds > kMax ? kMax : (microseconds < 0 ? 0 : microseconds));
  ModuleState& state = State();
  std::lock_guard lock(state.perfMapLock);
  state.perf_map[std::string(name)] = value;
}

void SafeFor(std::string_view name, const std::function<void()>& body) {
  for (;;) {
    auto start = Steady::now();
    if (AllOff.load()) {
      OffSleep();
      return;
    }
    if (IsModuleOn(name)) {
      body();
      // Reached only when body returns: an exception leaves the loop and records nothing.
      RecordSince(name, start);
      OffSleep();
    } else {
      // Two pauses, so a switched-off loop asks the table again after at least 20 ms.
      OffSleep();
      OffSleep();
    }
  }
}

void Safe(std::string_view name, const std::function<void()>& body) {
  // The destructor records on every way out, a throwing body included, and swallows its own
  // exceptions because one escaping during unwinding would end the process.
  struct Recorder {
    std::string_view name;
    Steady::time_point start = Steady::now();
    ~Recorder() {
      try {
        RecordSince(name, start);
      } catch (...) {
      }
    }
  } recorder{name};
  if (AllOff.load() || !IsModuleOn(name)) {
    OffSleep();
    return;
  }
  body();
}

}  // namespace ostrel
