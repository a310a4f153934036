// The down check: which configured hosts and ports accept TCP connections, seen from this
// agent. One pass checks every target, a bounded number at a time, and sends the results
// as one SMDownCheckPack.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "lang/pack/pack.h"
#include "platform/tcp.h"
#include "util/result.h"

namespace ostrel::check {

// A pass with more targets than this sends nothing.
inline constexpr std::size_t kMaxDownCheckTargets = 1024;
// While `downcheck.concurrent` checks run, a new one waits this long, at most this often,
// and then starts anyway: the limit delays, it never refuses.
inline constexpr std::chrono::milliseconds kConcurrentWait{1000};
inline constexpr int kConcurrentWaits = 3;
// The runner's pause while the check is switched off.
inline constexpr std::int32_t kDisabledPauseMs = 10000;

using Dialer = std::function<Result<std::unique_ptr<platform::TcpConn>>(const std::string& host, int port,
                                                                        std::chrono::milliseconds timeout)>;

// What a pass reads and calls; empty members take the process-wide defaults.
struct DownCheckEnv {
  std::function<std::shared_ptr<const config::Config>()> config;
  Dialer dial;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::unique_ptr<Pack>)> send;  // SendHide
  std::function<std::int64_t()> now;                // Now
};

// One check of host:port: true when the connection was accepted. On `peer_port` the hello
// is exchanged from the checking side first (its outcome does not change the result).
bool CheckTarget(const Dialer& dial, const std::string& host, int port, std::chrono::milliseconds timeout,
                 int peer_port);

// One pass. Faults of the pass pass on to the caller.
void RunDownCheckPass(DownCheckEnv env);

// The runner's pause: `downcheck.interval` while enabled, 10 s otherwise.
std::int32_t DownCheckPause(const config::Config& c);

// Starts the module's periodic runner (once; later calls do nothing).
void StartDownCheck();

}  // namespace ostrel::check
