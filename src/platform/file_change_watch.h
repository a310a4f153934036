// A loop that looks at a file only when the system says it changed, instead of on a timer:
// an idle agent whose configuration stays as it is then never wakes for it.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>

namespace ostrel::platform {

class FileChangeWatch {
 public:
  enum class Outcome { kChanged, kTimedOut, kStopped };

  FileChangeWatch();
  ~FileChangeWatch();
  FileChangeWatch(const FileChangeWatch&) = delete;
  FileChangeWatch& operator=(const FileChangeWatch&) = delete;

  // Watches path from now on: its name in its directory (created, replaced, renamed,
  // removed) and the file it names, through any link (written, truncated). Changes seen
  // before this call are forgotten, so look at the file after it, not before. False when
  // the system gives no notification for this path: the caller looks on a timer instead.
  bool Watch(const std::string& path);

  // Waits until the watched file changes, `longest` passes or stop is requested. A
  // change of something else may also end the wait; a change is never missed.
  Outcome WaitForChange(std::stop_token stop, std::chrono::milliseconds longest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace ostrel::platform
