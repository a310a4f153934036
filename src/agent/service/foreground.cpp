/*
 * Runs the agent's boot on the calling thread, with the parent watch and the heartbeat sender
 * started before it. HostForeground binds the three steps to the real functions.
 */
#include "agent/service/foreground.h"

#include "agent/service/fatal.h"
#include "agent/supervise/keep_alive_sender.h"
#include "agent/supervise/parent_watch.h"
#include "util/log.h"

namespace ostrel::service {

ForegroundDeps HostForeground() {
  ForegroundDeps d;
  d.start_parent_watch = [] { supervise::StartParentWatch(); };
  d.start_heartbeat_sender = [] { supervise::StartKeepAliveSender(); };
  // The agent's body: the real boot replaces the placeholder at link time.
  d.boot = boot::BootWindowsService;
  return d;
}

int RunForeground(const ForegroundDeps& deps) {
  // Both helpers come first, since the boot call holds this thread until it ends. None of the
  // three functions is tested, so all must be set.
  deps.start_parent_watch();
  deps.start_heartbeat_sender();
  boot::StopQueue stopQueue(0);
  deps.boot(stopQueue);
  log::Error("foreground: the agent's boot ended");
  return kFatalStatus;
}

}  // namespace ostrel::service
