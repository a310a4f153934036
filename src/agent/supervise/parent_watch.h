// The child's parent watch: the child ends itself (status 0) when its parent process is
// gone, that is when the parent process id changes.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "util/result.h"

namespace ostrel::supervise {

inline constexpr std::chrono::milliseconds kParentWatchPause{500};

struct ParentWatchDeps {
  std::function<Result<int>()> parent_pid;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(int status)> exit_process;
};

// The platform's parent lookup, real sleeps, and the end of the process.
ParentWatchDeps HostParentWatch();

class ParentWatch {
 public:
  // Takes the first reading.
  explicit ParentWatch(ParentWatchDeps deps);
  // One pass of the named loop "exitOnStdinClose": ends the process when the parent
  // differs from the first reading (and returns true), otherwise pauses.
  bool Pass();
  std::optional<int> FirstParent() const { return first_; }

 private:
  ParentWatchDeps deps_;
  std::optional<int> first_;  // absent while no lookup has succeeded
};

// Starts the named loop on a background task.
void StartParentWatch(ParentWatchDeps deps = HostParentWatch());

}  // namespace ostrel::supervise
