/*
 * Joins the executable path, the child command and the output file into one platform start; a
 * failed path lookup or a failed start comes back to the caller as an Error.
 */
#include "agent/supervise/fork_child.h"

#include "util/log.h"

namespace ostrel::supervise {

std::string ChildOutputFile() {
  std::string logPath = log::LogFilePath();
  // "/a/b/x.log" gives "/a/b"; an empty path gives an empty directory.
  std::string logDir = logPath.substr(0, logPath.empty() ? 0 : logPath.rfind('/'));
  return platform::ChildOutputPath(logDir);
}

Result<std::unique_ptr<platform::ChildProcess>> ForkChild(const Result<std::string>& exe) {
  log::Debug("ostrel_win.forkChild step -1 ");
  if (!exe) {
    log::Debug("ostrel_win.forkChild step -3 ", exe.Err());
    return exe.Err();
  }
  platform::ChildStart start{*exe, {kChildCommand}, ChildOutputFile()};
  auto child = platform::StartChildProcess(start);
  if (!child) {
    log::Debug("ostrel_win.forkChild step -3 ", child.Err());
  } else {
    log::Debug("ostrel_win.forkChild step -3 ", (*child)->ProcessId(), Error());
  }
  return child;
}

}  // namespace ostrel::supervise
