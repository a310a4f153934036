// The child's parent watch: the child ends itself (status 0) when its parent process is
// gone, that is when the parent process id changes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "util/result.h"

namespace ostrel::supervise {

inline constexpr std::chrono::milliseconds kParentWatchPause{500};
// The longest wait on the parent's end before the parent id is read again.
inline constexpr std::chrono::milliseconds kParentExitWait{60000};

struct ParentWatchDeps {
  std::function<Result<int>()> parent_pid;
  // Waits until the process ends or the time passes; false when it cannot wait on it.
  // Without it (or when it cannot wait) the watch pauses kParentWatchPause between readings.
  std::function<bool(int pid, std::chrono::milliseconds max)> wait_exit;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(int status)> exit_process;
};

// The platform's parent lookup and wait, real sleeps, and the end of the process.
ParentWatchDeps HostParentWatch();

class ParentWatch {
 public:
  // Takes the first reading.
  explicit ParentWatch(ParentWatchDeps deps);
  // One pass of the named loop "exitOnStdinClose": ends the process when the parent
  // differs from the first reading (and returns true), otherwise waits for the first
  // parent to end (or pauses).
  bool Pass();
  std::optional<int> FirstParent() const { return first_; }

 private:
  ParentWatchDeps deps_;
  std::optional<int> first_;  // absent while no lookup has succeeded
};

// Starts the named loop on a background task.
void StartParentWatch(ParentWatchDeps deps = HostParentWatch());

}  // namespace ostrel::supervise
