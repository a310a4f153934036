// `ostrel-agent sample`: every collection task's figures of this host, read once with the
// tasks' own functions and without a server (two readings a few seconds apart for the
// rates), for a person at the console or a script.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "agent/counter/task_base.h"
#include "agent/counter/task_disk.h"
#include "agent/counter/task_net.h"
#include "agent/counter/task_proc_measure.h"
#include "config/config.h"

namespace ostrel::cli {

struct SamplePortCheck {
  std::string key;  // the "tcp.check." key
  std::string entry;
  std::int32_t port = 0;
  bool alive = false;
};

struct SampleDownCheck {
  std::string name, host;
  std::int32_t port = 0;
  bool alive = false;
};

// Each part carries the error of its task; an empty error means the part was read.
struct HostSample {
  double interval_seconds = 0;  // between the two readings
  double duration_seconds = 0;  // of the whole sample
  std::string host_name;
  std::int64_t uptime_seconds = 0;

  std::string cpu_error;
  counter::CpuUtil cpu;  // percentages
  std::string memory_error;
  counter::WinMemoryStat memory;
  std::string disk_error;
  std::vector<counter::DiskPerf> disks;
  std::string net_error;
  std::vector<counter::NetworkPerformance> interfaces;  // traffic in bits per second
  std::string process_error;
  std::vector<counter::ProcessPerfInfo> processes;  // busiest first
  std::string netstat_error;
  std::map<std::string, std::int64_t> tcp_states;
  std::string port_error;
  std::vector<SamplePortCheck> port_checks;
  std::string downcheck_error;
  bool downcheck_enabled = false;
  std::vector<SampleDownCheck> down_checks;

  // The names of the parts that failed.
  std::vector<std::string> Failed() const;
};

struct SampleOptions {
  std::chrono::milliseconds interval{2000};  // between the two readings
  // Time limit of one port or down check: short, so that a silent host does not hold the
  // sample up as long as the agent's own checks would wait.
  std::chrono::milliseconds check_timeout{5000};
};

// Reads the host once (the configuration `config` gives the disk limit and the checks).
HostSample CollectHostSample(const config::Config& config, const SampleOptions& options = {});

// The report for a person: one screen.
std::string FormatSampleText(const HostSample& sample);
// One JSON document in plain units: bytes, seconds, ratios (0 to 1), per-second rates.
std::string FormatSampleJson(const HostSample& sample);

// `sample [-json]`: loads the configuration, samples the host, prints the report and gives
// the exit status (0; 1 when a part failed or the configuration cannot be read; 2 for
// unknown arguments).
int RunSample(const std::vector<std::string>& arguments);

}  // namespace ostrel::cli
