/*
 * Connects to the supervisor's pipe and sends the health verdict over that one connection until a
 * write fails. Dialing, sleeping and watching for the pipe file come in through
 * KeepAliveSenderDeps. A pass carries nothing over to the next: after a failed write it returns,
 * and the named loop begins again with a new dial.
 */
#include "agent/supervise/keep_alive_sender.h"

#include <thread>

#include "agent/service/background_task.h"
#include "agent/supervise/heartbeat.h"
#include "io/net_helpers.h"
#include "platform/file_change_watch.h"
#include "platform/file_system.h"
#include "platform/heartbeat_pipe.h"
#include "platform/parent_process.h"
#include "util/log.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::supervise {

KeepAliveSenderDeps HostKeepAliveSender() {
  KeepAliveSenderDeps d;
  // Only the supervisor that started this agent (its parent) hears its heartbeats.
  d.dial = []() -> Result<std::unique_ptr<platform::TcpConn>> {
    auto parent = platform::ParentProcessId();
    if (!parent) return parent.Err();
    return platform::DialHeartbeatPipe(platform::HeartbeatPipePath(), kPipeBusyWait, *parent);
  };
  d.healthy = CurrentHealth;
  d.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  // Shared by the two functions below, because the wait must be on the same watch that was armed
  // before the dial.
  auto watch = std::make_shared<platform::FileChangeWatch>();
  d.watch_missing_pipe = [watch] {
    const std::string path = platform::HeartbeatPipePath();
    // Watch comes before Stat; in the other order a file created between the two would go
    // unnoticed.
    return watch->Watch(path) && !platform::LocalFileSystem().Stat(path).Ok();
  };
  d.wait_for_pipe = [watch] { watch->WaitForChange(std::stop_token(), kPipeWatchLongest); };
  return d;
}

void KeepAliveSenderPass(const KeepAliveSenderDeps& deps) {
  log::Debug("ostrel.keepAliveSender step -1 ");
  std::unique_ptr<platform::TcpConn> conn;
  while (!conn) {
    log::Debug("ostrel.keepAliveSender step -1.1 ");
    const bool missing = deps.watch_missing_pipe && deps.watch_missing_pipe();
    auto dialed = deps.dial();
    if (dialed) {
      conn = std::move(*dialed);
    } else {
      log::Debug("ostrel.keepAliveSender step -2 ", dialed.Err());
      deps.sleep(kDialRetryPause);
      // Comes on top of the 3 s pause: with its limit of 60 s the next dial starts at most about
      // 63 s later, within the 180 s silence limit.
      if (missing && deps.wait_for_pipe) deps.wait_for_pipe();
    }
  }
  log::Debug("ostrel.keepAliveSender step -3 ");
  struct Closer {
    platform::TcpConn& conn;
    ~Closer() { conn.Close(); }
  } closer{*conn};
  NetWriteHelper writer(*conn);
  for (;;) {
    log::Debug("ostrel.keepAliveSender step -4 ");
    Error err = writer.WriteBytes(HeartbeatMessage(deps.healthy()), kHeartbeatWriteLimit);
    log::Debug("ostrel.keepAliveSender step -5 ", err);
    if (err) break;
    deps.sleep(kHeartbeatPause);
  }
  // closer runs when the function returns, so the connection stays open through this pause.
  deps.sleep(kWriteFailPause);
}

void StartKeepAliveSender(KeepAliveSenderDeps deps) {
  service::StartBackgroundTask("keepAliveSender", [deps = std::move(deps)] {
    SafeFor("keepAliveSender", [&] { PanicLogger([&] { KeepAliveSenderPass(deps); }); });
  });
}

}  // namespace ostrel::supervise
