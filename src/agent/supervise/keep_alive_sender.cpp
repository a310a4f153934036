#include "agent/supervise/keep_alive_sender.h"

#include <thread>

#include "agent/service/background_task.h"
#include "agent/supervise/heartbeat.h"
#include "io/net_helpers.h"
#include "platform/heartbeat_pipe.h"
#include "util/log.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::supervise {

KeepAliveSenderDeps HostKeepAliveSender() {
  KeepAliveSenderDeps d;
  d.dial = [] { return platform::DialHeartbeatPipe(platform::HeartbeatPipePath(), kPipeBusyWait); };
  d.healthy = CurrentHealth;
  d.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return d;
}

void KeepAliveSenderPass(const KeepAliveSenderDeps& deps) {
  log::Debug("ostrel.keepAliveSender step -1 ");
  std::unique_ptr<platform::TcpConn> conn;
  while (!conn) {
    log::Debug("ostrel.keepAliveSender step -1.1 ");
    auto dialed = deps.dial();
    if (dialed) {
      conn = std::move(*dialed);
    } else {
      log::Debug("ostrel.keepAliveSender step -2 ", dialed.Err());
      deps.sleep(kDialRetryPause);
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
  deps.sleep(kWriteFailPause);
}

void StartKeepAliveSender(KeepAliveSenderDeps deps) {
  service::StartBackgroundTask("keepAliveSender", [deps = std::move(deps)] {
    SafeFor("keepAliveSender", [&] { PanicLogger([&] { KeepAliveSenderPass(deps); }); });
  });
}

}  // namespace ostrel::supervise
