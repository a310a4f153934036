/*
 * Turns heartbeats from the pipe into values on the health queue. A pass gets a listener and
 * accepts peers one after another; ServeConnection compares the peer's process id with
 * CurrentChild, and KeepAlive then reads that connection to its end. All of this runs on one task,
 * so the next peer is accepted only after the present connection is done, and a Put that waits for
 * the child watch holds up accepting too.
 */
#include "agent/supervise/pipe_listener.h"

#include <thread>

#include "agent/service/background_task.h"
#include "agent/supervise/heartbeat.h"
#include "io/data_output.h"
#include "io/net_helpers.h"
#include "util/log.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::supervise {

PipeListenerDeps HostPipeListener(std::unique_ptr<platform::HeartbeatListener> first) {
  PipeListenerDeps d;
  // std::function needs a copyable callable and a unique_ptr cannot be copied, so the listener
  // sits behind a shared_ptr.
  auto held = std::make_shared<std::unique_ptr<platform::HeartbeatListener>>(std::move(first));
  d.listen = [held]() -> Result<std::unique_ptr<platform::HeartbeatListener>> {
    // The move leaves held empty, so a later call makes a new listener.
    if (*held) return std::move(*held);
    return platform::ListenHeartbeatPipe(platform::HeartbeatPipePath());
  };
  d.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return d;
}

void KeepAlive(platform::TcpConn& conn, HealthQueue& health) {
  struct Closer {
    platform::TcpConn& conn;
    ~Closer() { conn.Close(); }
  } closer{conn};
  NetReadHelper reader(conn);
  for (;;) {
    log::Debug("ostrel.keepAlive step -1 ");
    auto magic = reader.ReadShort();
    // A failed read or a wrong magic number ends the connection without a value on the queue; the
    // child watch then learns of it only through silence.
    if (!magic) {
      log::Debug("KeepAlive protocol error:", magic.Err().Message());
      log::Error("KeepAlive protocol error:", magic.Err().Message());
      return;
    }
    if (*magic != kHeartbeatMagic) {
      log::Debug("KeepAlive protocol error:");
      log::Error("KeepAlive protocol error:");
      return;
    }
    log::Debug("ostrel.keepAlive step -2 ");
    auto body = reader.ReadIntBytesLimit(kMaxHeartbeatBody);
    if (!body) {
      log::Debug("KeepAlive protocol readbody error:", body.Err().Message());
      log::Error("KeepAlive protocol error:", body.Err().Message());
      return;
    }
    // The whole message through the one decoder of heartbeats (the fuzzed one): any bytes
    // are safe there, and a body that claims more than it holds carries no health.
    DataOutputX message;
    // Rebuilds the layout DecodeHeartbeat expects: 2 bytes of magic, 4 of length, then the body
    // from offset 6.
    message.WriteShort(*magic);
    message.WriteIntBytes(*body);
    auto decoded = DecodeHeartbeat(message.Buffer());
    // A decoding error becomes an empty verdict and so counts as a problem, the same as "PROBLEM".
    std::string verdict = decoded ? *decoded : std::string();
    log::Debug("ostrel.keepAlive step -3 ", verdict);
    if (verdict != "OK") {
      health.Put(false);
      return;
    }
    health.Put(true);  // waits until the child watch takes it
    log::Debug("ostrel.keepAlive step -4 ");
  }
}

void ServeConnection(platform::HeartbeatPeer& peer, const CurrentChild& current, HealthQueue& health) {
  const int child = current.ProcessId();
  // The test for 0 keeps a peer whose id is reported as 0 from matching while no child runs. The
  // id is checked only here, not again for each heartbeat.
  if (child == 0 || peer.ProcessId != child) {
    // Only the supervised child may report its health: anyone else could keep a hung
    // agent alive or have a healthy one killed.
    log::Error("listenChildAlive refused a heartbeat connection from process " +
               std::to_string(peer.ProcessId) + ": only the supervised child (process " +
               std::to_string(child) + ") reports its health");
    // KeepAlive closes the connections it reads; a refused one never gets there.
    peer.Conn->Close();
    return;
  }
  log::Debug("listenChildAlive step -5");
  log::Debug("listenChildAlive step -6");
  KeepAlive(*peer.Conn, health);
  log::Debug("listenChildAlive step -7");
}

void ListenChildAlivePass(const PipeListenerDeps& deps, const CurrentChild& current, HealthQueue& health) {
  log::Debug("listenChildAlive step -1");
  auto listener = deps.listen();
  if (!listener) {
    log::Error("Pipe Listen Error", listener.Err());
    deps.sleep(kListenRetryPause);
    return;
  }
  // The loop below has no return, so this closes the listener when an exception ends the pass.
  struct Closer {
    platform::HeartbeatListener& listener;
    ~Closer() { listener.Close(); }
  } closer{**listener};
  log::Debug("listenChildAlive step -3");
  for (;;) {
    auto peer = (*listener)->Accept();
    log::Debug("listenChildAlive step -4");
    if (!peer) {
      log::Error("Child Fork Alive Accept error:", peer.Err());
      // The listener is kept after a failed accept; the pause stops a lasting error from spinning
      // the loop.
      deps.sleep(kAcceptRetryPause);
      continue;
    }
    ServeConnection(*peer, current, health);
  }
}

void StartPipeListener(PipeListenerDeps deps, std::shared_ptr<const CurrentChild> current,
                       std::shared_ptr<HealthQueue> health) {
  // The task owns shares of current and health, which the pass uses by reference.
  service::StartBackgroundTask(
      "listenChild", [deps = std::move(deps), current = std::move(current), health = std::move(health)] {
        SafeFor("listenChild", [&] { PanicLogger([&] { ListenChildAlivePass(deps, *current, *health); }); });
      });
}

}  // namespace ostrel::supervise
