// A long-running child process of the supervisor: started with its standard output and
// standard error appended to a file, ended together with every process it started (its
// process group on Linux, its job object on Windows), and waited for.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "util/result.h"

namespace ostrel::platform {

struct ChildStart {
  std::string program;            // the executable's path
  std::vector<std::string> args;  // after the program's own name
  // Standard output and standard error are appended to this file, created owner-only
  // (mode 0600) when missing. Empty, or a file that cannot be opened: no output.
  std::string output_path;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual int ProcessId() const = 0;
  // Ends the child and everything it started. Harmless once the child has ended.
  virtual void Kill() = 0;
  // True once the child has ended; does not wait.
  virtual bool HasEnded() = 0;
  // Waits until the child has ended.
  virtual void Wait() = 0;
  // Blocks until the child has ended, without reaping it (Wait still reports how it ended),
  // so that another thread can sleep until the child's end beside Kill and Wait. Call it
  // only while the record is the newest child of this process: Linux waits by process id.
  virtual void AwaitEnd() = 0;
  // How the child ended ("exit status 1", "signal: killed"); empty while it runs.
  virtual std::string EndText() const = 0;
};

// Starts the child. The child inherits the environment, the working directory and the
// standard input, and no other open file, socket or pipe of the parent.
Result<std::unique_ptr<ChildProcess>> StartChildProcess(const ChildStart& start);

// The child's output file. Linux: ostrel_infrad.fork.stdout.log in log_dir (the agent log's
// directory). Windows: the fixed path c:\home2\ostrel_infrad.fork.stdout.log.
std::string ChildOutputPath(const std::string& log_dir);

}  // namespace ostrel::platform
