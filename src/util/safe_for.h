// Named loops and named steps: the bodies of background activities run under a name,
// can be switched off from the configuration ("debug.module.enabled.<name>") and report
// how long their last run took. Neither catches faults: a body that must survive its
// faults runs itself inside PanicLogger.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ostrel {

// Switches every named loop off for good and skips every named step.
inline std::atomic<bool> AllOff{false};

// The pause of a named loop after each run, and of a switched-off step, in milliseconds.
inline constexpr std::int64_t OffSleepTime = 10;

// Replaces the on/off table (loop name -> on). A name without an entry is on.
void SetOnOffLookup(std::map<std::string, bool> table);
bool IsModuleOn(std::string_view name);

// The duration of the last run of each loop or step, in microseconds.
using PerfMap = std::map<std::string, std::int32_t>;

// Returns the current map and starts an empty one.
PerfMap ResetPerfMap();

// Records a duration (saturated to the 32-bit range).
void RecordPerf(std::string_view name, std::int64_t microseconds);

// Runs body in an endless loop named `name`; returns only once AllOff is set.
void SafeFor(std::string_view name, const std::function<void()>& body);

// Runs body once as the step `name`, or pauses instead when the step is switched off.
// A fault of body passes on to the caller after the duration has been recorded.
void Safe(std::string_view name, const std::function<void()>& body);

}  // namespace ostrel
