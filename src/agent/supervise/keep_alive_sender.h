// The child's heartbeat sender: connects to the supervisor's pipe (every 3 s until one
// listens; while the pipe's file is missing, when it appears), then sends the health
// verdict every 60 s; after a failed write it pauses 10 s and connects again.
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
// A pipe whose appearance went unnoticed is still found this soon: well inside the three
// silent minutes after which the supervisor replaces its child.
inline constexpr std::chrono::milliseconds kPipeWatchLongest{60000};

struct KeepAliveSenderDeps {
  std::function<Result<std::unique_ptr<platform::TcpConn>>()> dial;
  std::function<bool()> healthy;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Armed before each dial: true when the pipe is a file that is missing and whose
  // appearance the system notifies (a foreground agent that no supervisor started, as in
  // a container). After that dial fails and its pause passes, wait_for_pipe sleeps until
  // the file appears. Unset: the sender dials on its timer only.
  std::function<bool()> watch_missing_pipe;
  std::function<void()> wait_for_pipe;
};

// The platform pipe, the agent's health verdict and real sleeps.
KeepAliveSenderDeps HostKeepAliveSender();

// One life of the sender: connect, send until a write fails, pause. The named loop
// "keepAliveSender" runs it again and again.
void KeepAliveSenderPass(const KeepAliveSenderDeps& deps);

// Starts the named loop on a background task.
void StartKeepAliveSender(KeepAliveSenderDeps deps = HostKeepAliveSender());

}  // namespace ostrel::supervise
