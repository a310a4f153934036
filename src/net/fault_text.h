// The text of the exception being handled, for the log lines of caught faults.
#pragma once

#include <exception>
#include <string>

namespace ostrel::net {

// Call only inside a catch block.
inline std::string FaultText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown fault";
  }
}

}  // namespace ostrel::net
