// The decisions of the transport that depend only on numbers and lists: which
// server to try first, when the server list has changed, whether the session
// is healthy, when a silent connection is closed and when the clock moves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::net {

// isHostChanged: false for an empty configured list; otherwise true when no
// configured host equals any host the session was made with.
bool IsHostChanged(const std::vector<std::string>& configured, const std::vector<std::string>& sessionHosts);

// The index of the first server to try: now modulo the number of servers
// when there are several, else 0.
int FirstDest(std::int64_t nowMs, std::size_t hostCount);

// What IsSessionOK looks at.
struct SessionView {
  bool exists = false;  // a session object has been made
  bool connected = false;
  std::int64_t started = 0;  // handshake completion, 0 while not connected
  std::int64_t lastReceived = 0;
};

// IsSessionOK: true during the grace period after the transport started
// (given a session object) and after the session connected (when it is
// open); later only an open session that received a frame within the last
// `lastReceivedLimitMs`.
bool IsSessionHealthy(const SessionView& s, std::int64_t nowMs, std::int64_t moduleLoadedMs,
                      std::int64_t graceMs, std::int64_t lastReceivedLimitMs);

// The liveness rule: a connected session (started > 0) is suspect when no
// pack or time reply has arrived on it (lastPackReceived 0 or before
// started) or, with the ping check on, none for more than limitMs; a suspect
// session that has been up for more than limitMs is closed.
bool ShouldCloseSilentSession(std::int64_t started, std::int64_t lastPackReceived, std::int64_t nowMs,
                              bool pingCheck, std::int64_t limitMs);

// The clock correction of a time-synchronisation reply: the server's time
// minus the agent's when they differ by more than one second.
std::optional<std::int64_t> ClockCorrection(std::int64_t serverTimeMs, std::int64_t agentNowMs);

}  // namespace ostrel::net
