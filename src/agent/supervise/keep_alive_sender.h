// The child's heartbeat sender: connects to the supervisor's pipe (every 3 s until one
// listens), then sends the health verdict every 60 s; after a failed write it pauses 10 s
// and connects again.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/tcp.h"
#include "util/result.h"

namespace ostrel::supervise {

inline constexpr std::chrono::milliseconds kDialRetryPause{3000};
inline constexpr std::chrono::milliseconds kHeartbeatPause{60000};
inline constexpr std::chrono::milliseconds kWriteFailPause{10000};
inline constexpr std::chrono::milliseconds kHeartbeatWriteLimit{30000};
inline constexpr std::chrono::milliseconds kPipeBusyWait{10};

struct KeepAliveSenderDeps {
  std::function<Result<std::unique_ptr<platform::TcpConn>>()> dial;
  std::function<bool()> healthy;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The platform pipe, the agent's health verdict and real sleeps.
KeepAliveSenderDeps HostKeepAliveSender();

// One life of the sender: connect, send until a write fails, pause. The named loop
// "keepAliveSender" runs it again and again.
void KeepAliveSenderPass(const KeepAliveSenderDeps& deps);

// Starts the named loop on a background task.
void StartKeepAliveSender(KeepAliveSenderDeps deps = HostKeepAliveSender());

}  // namespace ostrel::supervise
