// What the connected agents last sent, as Prometheus metrics and as a short live summary.
// Fed with the collector's own events (the JSON lines), so the metrics say exactly what the
// JSON lines say.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "collector/exposition.h"

namespace ostrel::collector {

struct MetricsOptions {
  // Processes exported per agent, the busiest by CPU: the label set stays bounded.
  std::size_t top_processes = 20;
  // How long a disconnected agent stays (with ostrel_agent_up 0) before it is forgotten.
  std::chrono::milliseconds grace{std::chrono::minutes(5)};
  // How long the summary holds back an agent's row while figures or process names are
  // missing (an agent without the process task never sends them).
  std::chrono::milliseconds hold{std::chrono::minutes(1)};
};

// One line of the live summary.
struct AgentSummary {
  std::string name;
  std::int32_t oid = 0;
  bool up = false;
  double cpu_percent = -1;  // user + system; negative: not reported yet
  double memory_used_bytes = 0;
  double memory_total_bytes = 0;
  std::string fullest_disk;  // mount point
  double fullest_disk_percent = -1;
  double net_in_bytes_per_second = 0;
  double net_out_bytes_per_second = 0;
  long processes = -1;
  long established = -1;
  std::string last_event;
  std::vector<std::pair<std::string, double>> busiest;  // process name, CPU %
  // Every figure is there and every name known; a row that is not ready is held back, but
  // only for MetricsOptions::hold after the agent connected.
  bool ready = false;
};

class Metrics {
 public:
  // now: milliseconds since the epoch.
  explicit Metrics(MetricsOptions options, std::function<std::int64_t()> now = {});

  // Takes one event of the collector (handshake, pack, disconnected, ...).
  void Observe(const nlohmann::json& event);

  // Every agent's metrics in the Prometheus text exposition format 0.0.4.
  std::string Exposition();
  // The same samples, for remote write.
  std::vector<Series> Samples();

  std::vector<AgentSummary> Summaries();
  // The summary as text: one line per agent and its three busiest processes; rows not
  // ready are left out and counted at the end.
  static std::string SummaryText(const std::vector<AgentSummary>& agents);
  // Whether a summary is worth its first showing: agents there, and every row ready.
  static bool AllReady(const std::vector<AgentSummary>& agents);

 private:
  struct Agent {
    std::string name;
    std::int32_t oid = 0;
    std::set<int> conns;  // connected sessions
    std::int64_t sessions_total = 0;
    std::int64_t last_seen_ms = 0;
    std::int64_t down_since_ms = 0;
    std::int64_t up_since_ms = 0;  // the first session of the current run of sessions
    nlohmann::json base, disk, net, proc, netstat, tcp_ports, downcheck, webcheck;
    std::map<std::pair<std::string, int>, std::int64_t> log_events;  // (source, severity) -> count
    std::string last_event;
  };

  void Write(ExpositionWriter& w);
  void ForgetExpiredLocked(std::int64_t now);
  Agent* AgentOfLocked(const nlohmann::json& event);

  MetricsOptions options_;
  std::function<std::int64_t()> now_;
  std::mutex mu_;
  std::map<std::int32_t, Agent> agents_;  // by agent id
  std::map<int, std::int32_t> conn_oid_;
  std::int64_t swept_ms_ = 0;  // the last look for agents past their grace
};

}  // namespace ostrel::collector
