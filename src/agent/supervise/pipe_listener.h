// The supervisor's side of the heartbeat pipe: the listener (named loop "listenChild")
// serves one connection at a time, admits only the current child, and keepAlive reads
// its heartbeats onto the health queue.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "agent/supervise/current_child.h"
#include "platform/heartbeat_pipe.h"
#include "util/result.h"

namespace ostrel::supervise {

inline constexpr std::chrono::milliseconds kListenRetryPause{10000};
inline constexpr std::chrono::milliseconds kAcceptRetryPause{3000};

struct PipeListenerDeps {
  std::function<Result<std::unique_ptr<platform::HeartbeatListener>>()> listen;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The platform pipe at its usual place and real sleeps; the first listen hands out first
// when given (the listener made before the supervisor went on).
PipeListenerDeps HostPipeListener(std::unique_ptr<platform::HeartbeatListener> first = nullptr);

// Reads heartbeats from one connected child until the connection fails, the child reports
// anything but "OK", or a heartbeat is malformed; closes the connection on every way out.
void KeepAlive(platform::TcpConn& conn, HealthQueue& health);

// One accepted connection: refused (closed, with an error line) unless it comes from the
// current child, otherwise read with KeepAlive.
void ServeConnection(platform::HeartbeatPeer& peer, const CurrentChild& current, HealthQueue& health);

// One pass of the named loop "listenChild": listens and serves connections for ever;
// returns only after the listener could not be made (and a 10 s pause).
void ListenChildAlivePass(const PipeListenerDeps& deps, const CurrentChild& current, HealthQueue& health);

// Runs the named loop on a background task.
void StartPipeListener(PipeListenerDeps deps, std::shared_ptr<const CurrentChild> current,
                       std::shared_ptr<HealthQueue> health);

}  // namespace ostrel::supervise
