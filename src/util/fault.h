// A fault: an exception raised inside a piece of work and stopped at the fault
// boundary that runs it (the pack reader, a task run, a background loop).
#pragma once

#include <stdexcept>
#include <string>

namespace ostrel {

class Fault : public std::runtime_error {
 public:
  explicit Fault(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace ostrel
