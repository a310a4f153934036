#include "agent/supervise/fork_child.h"

#include "platform/executable_path.h"
#include "util/log.h"

namespace ostrel::supervise {

Result<std::unique_ptr<platform::ChildProcess>> ForkChild() {
  log::Debug("ostrel_win.forkChild step -1 ");
  auto exe = platform::ExecutablePath();
  if (!exe) {
    log::Debug("ostrel_win.forkChild step -3 ", exe.Err());
    return exe.Err();
  }
  std::string logPath = log::LogFilePath();
  std::string logDir = logPath.substr(0, logPath.empty() ? 0 : logPath.rfind('/'));
  platform::ChildStart start{*exe, {kChildCommand}, platform::ChildOutputPath(logDir)};
  auto child = platform::StartChildProcess(start);
  if (!child) {
    log::Debug("ostrel_win.forkChild step -3 ", child.Err());
  } else {
    log::Debug("ostrel_win.forkChild step -3 ", (*child)->ProcessId(), Error());
  }
  return child;
}

}  // namespace ostrel::supervise
