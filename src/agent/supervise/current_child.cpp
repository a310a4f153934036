/*
 * Keeps the child's process id behind one mutex, so ProcessId blocks while fork runs; a failed
 * start leaves 0, just as Clear does.
 */
#include "agent/supervise/current_child.h"

namespace ostrel::supervise {

Result<std::unique_ptr<platform::ChildProcess>> CurrentChild::Start(const ForkFunction& fork) {
  std::lock_guard lock(mutex_);
  auto child = fork();
  pid_ = child ? (*child)->ProcessId() : 0;
  return child;
}

void CurrentChild::Clear() {
  std::lock_guard lock(mutex_);
  pid_ = 0;
}

int CurrentChild::ProcessId() const {
  std::lock_guard lock(mutex_);
  return pid_;
}

}  // namespace ostrel::supervise
