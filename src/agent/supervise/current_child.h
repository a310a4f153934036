// The supervisor's record of its current child, shared by the child watch (which starts
// and replaces children) and the pipe listener (which admits heartbeats only from the
// current child).
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/child_process.h"
#include "util/blocking_queue.h"
#include "util/result.h"

namespace ostrel::supervise {

// true: the child reported "OK". Unbuffered: the pipe reader waits until the watch takes
// the value.
using HealthQueue = BlockingQueue<bool>;

using ForkFunction = std::function<Result<std::unique_ptr<platform::ChildProcess>>()>;

class CurrentChild {
 public:
  // Starts a child and records it. Holds the record's lock meanwhile, so that a
  // connection accepted during the start is judged against the new child.
  Result<std::unique_ptr<platform::ChildProcess>> Start(const ForkFunction& fork);
  // No child runs any more.
  void Clear();
  // The current child's process id; 0 while there is none.
  int ProcessId() const;

 private:
  mutable std::mutex mutex_;
  int pid_ = 0;
};

}  // namespace ostrel::supervise
