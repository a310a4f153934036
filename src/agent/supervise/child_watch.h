// The child watch of the supervisor (named loop "WatchChildProcess"): one pass is one
// child's life. It starts the child, then waits for the first of a heartbeat, a service
// stop, the child's own end, or 180 s of silence, and replaces the child when it reports
// a problem, falls silent, ends, or is older than the housekeeping cool-down during the
// housekeeping hour.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "agent/boot/boot.h"
#include "agent/supervise/current_child.h"

namespace ostrel::supervise {

inline constexpr std::chrono::milliseconds kSilenceLimit{180000};
inline constexpr std::chrono::milliseconds kForkRetryPause{30000};
// After a stop the service process ends within a second; the watch only has to stay out
// of the way until then.
inline constexpr std::chrono::milliseconds kAfterStopPause{43200000};
// A child that ends by itself sooner than this after its start is replaced only once this
// long after its start, so a child that cannot run is not started a hundred times a second.
inline constexpr std::chrono::milliseconds kShortestChildLife{10000};
// How often the watch looks at the stop queue, the child and the clock while no heartbeat
// comes.
inline constexpr std::chrono::milliseconds kWatchPoll{100};

struct HousekeepSettings {
  bool debug = false;
  int hour = 2;       // local hour (0 to 23) of the daily restart
  int cooltime = 12;  // hours a child runs at least before that restart
};

struct ChildWatchDeps {
  ForkFunction fork_child;
  std::function<HousekeepSettings()> settings;
  std::function<std::int64_t()> monotonic_ms;  // for the silence limit and the child's age
  std::function<int()> local_hour;             // the current hour of the local wall clock
  std::function<void(std::chrono::milliseconds)> sleep;
  std::chrono::milliseconds poll = kWatchPoll;
};

// forkChild, the configuration, the steady clock, the local hour of SysNow and real sleeps.
ChildWatchDeps HostChildWatch();

// "pid 1234": the child record in the log lines.
std::string ChildText(const platform::ChildProcess& child);

class ChildWatch {
 public:
  ChildWatch(ChildWatchDeps deps, std::shared_ptr<boot::StopQueue> stop, std::shared_ptr<HealthQueue> health,
             std::shared_ptr<CurrentChild> current)
      : deps_(std::move(deps)),
        stop_(std::move(stop)),
        health_(std::move(health)),
        current_(std::move(current)) {}

  // One child's life; returns when the child has been replaced (the named loop then
  // starts the next one after its pause).
  void Pass();

 private:
  enum class Event { kHealth, kStop, kSilence, kEnded };
  Event WaitForEvent(platform::ChildProcess& child, bool& health);

  ChildWatchDeps deps_;
  std::shared_ptr<boot::StopQueue> stop_;
  std::shared_ptr<HealthQueue> health_;
  std::shared_ptr<CurrentChild> current_;
};

// Runs the named loop "WatchChildProcess" on a background task.
void StartChildWatch(std::shared_ptr<ChildWatch> watch);

}  // namespace ostrel::supervise
