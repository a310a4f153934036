// TaskProc ("TaskProcess"): every process with its CPU share, memory, transfer rates,
// owner, command line and listening TCP ports, in one SMProcPerfPack; with `process.all`
// also one "server_process_all" TagCountPack per process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "agent/counter/task.h"
#include "agent/counter/task_proc_measure.h"
#include "config/config.h"
#include "lang/pack/tag_count_pack.h"

namespace ostrel::counter {

// The rate-cache key of the previous measurement.
inline constexpr const char* kProcessMeasurementKey = "TaskProc.measurement";

// Waits between the two measurements of a first call.
using Pause = std::function<void(std::chrono::milliseconds)>;

// The processes with rates against the previous measurement (the first call measures
// twice, `pause` apart) and their listening sockets.
std::vector<ProcessPerfInfo> GetProcessPerfList(const Pause& pause);
std::vector<ProcessPerfInfo> GetProcessPerfList();

// The "server_process_all" pack of one process (header from the security master, time now).
std::unique_ptr<TagCountPack> ProcessAllPack(const ProcessPerfInfo& p);

class TaskProc final : public Task {
 public:
  using ConfigSource = std::function<std::shared_ptr<const config::Config>()>;
  explicit TaskProc(ConfigSource config = {}, Pause pause = {});

  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

 protected:
  int defaultInterval() const override { return 20; }

 private:
  ConfigSource config_;
  Pause pause_;
};

}  // namespace ostrel::counter
