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
// Failed starts in a row (a start error, or a child that ended by itself sooner than
// kShortestChildLife) double the pause before the next start, up to kLongestRetryPause;
// after kMaxFailedStarts of them the supervisor ends with a failure status, so that the
// service manager shows the service as failed instead of a restart storm.
inline constexpr int kMaxFailedStarts = 5;
inline constexpr std::chrono::milliseconds kLongestRetryPause{600000};
inline constexpr int kGiveUpStatus = 1;
// A child ended by a catchable signal may have been stopped together with the supervisor
// (a service manager that signals every process of the service): the watch waits this
// long for the stop before it counts the end as the child's own.
inline constexpr std::chrono::milliseconds kStopGrace{1000};
// The watch sleeps until a heartbeat, a stop, the child's end or its next deadline wakes
// it; it looks at the clock on its own at least this often.
inline constexpr std::chrono::milliseconds kLongestWatchWait = kSilenceLimit;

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
  // Tests whose clock does not run by itself shorten it.
  std::chrono::milliseconds longest_wait = kLongestWatchWait;
  std::chrono::milliseconds stop_grace = kStopGrace;
  // Ends the process after too many failed starts in a row.
  std::function<void(int status)> exit_process;
  // Messages to the service manager (READY=1 at the first healthy heartbeat, STATUS=
  // lines, WATCHDOG=1 every half watchdog interval while the watch runs); none when empty.
  std::function<void(const std::string&)> notify;
  std::chrono::milliseconds watchdog{0};
  // Keeps the child's output file to a bounded size: called before every start and after
  // every heartbeat (once a minute); none when empty.
  std::function<void()> bound_output;
};

// forkChild of program, the configuration, the steady clock, the local hour of SysNow and
// real sleeps.
ChildWatchDeps HostChildWatch(Result<std::string> program);

// "pid 1234": the child record in the log lines.
std::string ChildText(const platform::ChildProcess& child);

class ChildWatch {
 public:
  // Every value put on stop or health wakes the watch (until it is destroyed).
  ChildWatch(ChildWatchDeps deps, std::shared_ptr<boot::StopQueue> stop, std::shared_ptr<HealthQueue> health,
             std::shared_ptr<CurrentChild> current);
  ~ChildWatch();
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

  // One child's life; returns when the child has been replaced (the named loop then
  // starts the next one after its pause).
  void Pass();

 private:
  enum class Event { kHealth, kStop, kSilence, kEnded };
  Event WaitForEvent(platform::ChildProcess& child, bool& health);
  // Counts a failed start and pauses before the next one (the pause counted from
  // `since`), or ends the process after too many in a row.
  void FailedStart(std::chrono::milliseconds base, std::int64_t since, const std::string& why);
  void Notify(const std::string& state);
  // WATCHDOG=1 once half the watchdog interval has passed since the last one.
  void Watchdog();
  // A sleep that keeps the watchdog fed.
  void Pause(std::chrono::milliseconds pause);
  void Replacing(const platform::ChildProcess& child, const std::string& reason);

  ChildWatchDeps deps_;
  std::shared_ptr<boot::StopQueue> stop_;
  std::shared_ptr<HealthQueue> health_;
  std::shared_ptr<CurrentChild> current_;
  // Holds a value once anything the watch waits for may have happened: a value on the stop
  // or health queue, or the child's end. One value stands for any number of them.
  std::shared_ptr<BlockingQueue<bool>> wake_ = std::make_shared<BlockingQueue<bool>>(1);
  int failed_starts_ = 0;
  bool ready_ = false;
  std::int64_t last_watchdog_ = 0;
  bool watchdog_sent_ = false;
};

// Runs the named loop "WatchChildProcess" on a background task.
void StartChildWatch(std::shared_ptr<ChildWatch> watch);

}  // namespace ostrel::supervise
