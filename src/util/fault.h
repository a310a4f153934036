// A fault: an exception raised inside a piece of work and stopped at the fault
// boundary that runs it (the pack reader, a task run, a background loop).
// A fault remembers the stack of the thread that raised it, for the fault log.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/backtrace.h"

namespace ostrel {

class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& text)
      : std::runtime_error(text),
        stack_(std::make_shared<const std::vector<void*>>(platform::CaptureStack())) {}

  // Return addresses where the fault was raised, innermost first.
  const std::vector<void*>& Stack() const { return *stack_; }

 private:
  std::shared_ptr<const std::vector<void*>> stack_;
};

}  // namespace ostrel
