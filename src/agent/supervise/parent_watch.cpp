/*
 * Compares the parent process id with the first one read and ends the process on a difference;
 * between readings it waits on that first parent, or sleeps when it cannot wait.
 */
#include "agent/supervise/parent_watch.h"

#include <memory>
#include <thread>

#include "agent/service/background_task.h"
#include "agent/service/process_exit.h"
#include "platform/parent_process.h"
#include "util/log.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::supervise {

ParentWatchDeps HostParentWatch() {
  ParentWatchDeps d;
  d.parent_pid = platform::ParentProcessId;
  d.wait_exit = platform::WaitForProcessExit;
  d.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  d.exit_process = [](int status) { service::EndProcess(status); };
  return d;
}

ParentWatch::ParentWatch(ParentWatchDeps deps) : deps_(std::move(deps)) {
  log::Debug("ostrel.exitOnStdinClose scanning stdin step -1 ");
  if (auto first = deps_.parent_pid()) first_ = *first;
}

bool ParentWatch::Pass() {
  auto now = deps_.parent_pid();
  if (now && !first_) first_ = *now;  // the first lookup failed: this is the first reading
  // A failed lookup does not count as a change; after a successful one the line above guarantees
  // that first_ is set. First reading 100, now 1: the process ends.
  if (now && *now != *first_) {
    log::Debug("ostrel.exitOnStdinClose scanning stdin step -2 ", *first_, *now);
    deps_.exit_process(0);
    return true;
  }
  if (!(first_ && deps_.wait_exit && deps_.wait_exit(*first_, kParentExitWait)))
    deps_.sleep(kParentWatchPause);
  return false;
}

void StartParentWatch(ParentWatchDeps deps) {
  service::StartBackgroundTask("exitOnStdinClose", [deps = std::move(deps)] {
    // Made once, outside the loop, so that the first reading lasts across passes.
    auto watch = std::make_shared<ParentWatch>(deps);
    SafeFor("exitOnStdinClose", [&] { PanicLogger([&] { watch->Pass(); }); });
  });
}

}  // namespace ostrel::supervise
