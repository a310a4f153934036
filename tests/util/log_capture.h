// Sends the agent log of one test to a fresh directory and reads it back.
#pragma once

#include <string>

#include "util/log.h"
#include "util/temp_dir.h"

namespace ostrel::testing {

class LogCapture {
 public:
  explicit LogCapture(bool debug = true) : was_debug_(log::IsDebug()) {
    log::SetLogDirectory(dir_.path().string());
    log::SetDebug(debug);
  }
  ~LogCapture() {
    log::SetLogDirectory("");
    log::SetDebug(was_debug_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string Text() const { return ReadFile(dir_.File("error.log")); }

 private:
  TempDir dir_;
  bool was_debug_;
};

}  // namespace ostrel::testing
