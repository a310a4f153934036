/*
 * Holds the transport's decisions as functions without state: the caller passes in the clock
 * readings and limits, in milliseconds.
 */
#include "net/session_rules.h"

#include <algorithm>

namespace ostrel::net {

bool IsHostChanged(const std::vector<std::string>& configured, const std::vector<std::string>& sessionHosts) {
  if (configured.empty()) return false;
  // One shared host is enough to keep the session: {a, b} against {b, c} is unchanged.
  for (const auto& host : configured) {
    if (std::find(sessionHosts.begin(), sessionHosts.end(), host) != sessionHosts.end()) return false;
  }
  return true;
}

int FirstDest(std::int64_t nowMs, std::size_t hostCount) {
  if (hostCount <= 1) return 0;
  auto n = static_cast<std::int64_t>(hostCount);
  // The second modulo keeps the index in range for a negative time: with 3 hosts, -1 gives (-1 +
  // 3) % 3 = 2.
  return static_cast<int>(((nowMs % n) + n) % n);
}

bool IsSessionHealthy(const SessionView& s, std::int64_t nowMs, std::int64_t moduleLoadedMs,
                      std::int64_t graceMs, std::int64_t lastReceivedLimitMs) {
  if (!s.exists) return false;
  // During this first grace period even an unconnected session passes.
  if (nowMs - moduleLoadedMs <= graceMs) return true;
  bool open = s.connected && s.started > 0;
  if (nowMs - s.started <= graceMs) return open;
  if (!open) return false;
  return nowMs - s.lastReceived < lastReceivedLimitMs;
}

bool ShouldCloseSilentSession(std::int64_t started, std::int64_t lastPackReceived, std::int64_t nowMs,
                              bool pingCheck, std::int64_t limitMs) {
  if (started <= 0) return false;
  bool suspect = lastPackReceived == 0 || lastPackReceived < started ||
                 (pingCheck && nowMs - lastPackReceived > limitMs);
  // The limit is strict: started at 1000 with limit 60000 and nothing received, it closes at
  // 61001, not 61000.
  return suspect && nowMs - started > limitMs;
}

std::optional<std::int64_t> ClockCorrection(std::int64_t serverTimeMs, std::int64_t agentNowMs) {
  std::int64_t diff = serverTimeMs - agentNowMs;
  // A difference of exactly 1000 is left alone; -1500 is returned as -1500.
  if (diff > 1000 || diff < -1000) return diff;
  return std::nullopt;
}

}  // namespace ostrel::net
