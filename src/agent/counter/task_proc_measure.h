// Process measurements and the figures computed from two of them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lang/pack/sm_proc_perf_pack.h"
#include "platform/wmi_classes.h"

namespace ostrel::counter {

// One raw measurement of one process.
struct ProcessInfo {
  std::int32_t Pid = 0, PPid = 0;
  std::uint64_t Cpu = 0;  // user + kernel time, 100-ns units
  std::int64_t MemoryBytes = 0;
  float MemoryPercent = 0;
  // When the row was read, in milliseconds of a steady clock: rates over a one-second
  // window need better than whole seconds (and a window must never be zero long).
  std::int64_t Timestamp = 0;
  std::uint64_t ReadBytes = 0, WriteBytes = 0;
  std::string Cmd1, Cmd2;
  std::uint64_t ReadOctets = 0, WriteOctets = 0;  // not filled
  std::string User;
  std::string State = "R";
  std::int64_t CreateTime = 0;  // Unix seconds
  std::int64_t StartMs = 0;     // creation time in milliseconds; 0 when unknown
};

// A measurement: every process by id.
using Measurement = std::unordered_map<std::int32_t, ProcessInfo>;

// The computed figures of one process.
struct ProcessPerfInfo {
  std::int32_t PPid = 0, Pid = 0;
  float Cpu = 0;  // percent of the whole machine
  std::int64_t MemoryBytes = 0;
  float MemoryPercent = 0;
  float ReadBps = 0, WriteBps = 0;
  std::string Cmd1, Cmd2;
  float ReadIops = 0, WriteIops = 0;  // not filled
  std::string User, State;
  std::int64_t CreateTime = 0;
  std::vector<ProcNetPerf> Net;
  std::vector<ProcFilePerf> File;                          // always empty
  std::int64_t MemoryShared = 0, OpenFileDescriptors = 0;  // not filled
};

// One row of the management query as a measurement; `owner` is used when the row has none.
ProcessInfo ProcessInfoOf(const platform::Win32_Process& row, std::uint64_t total_memory, std::int64_t now_ms,
                          const std::string& owner);

// The figures of every process present in both measurements, in process id order; empty
// without an old measurement. A process is the same when its id and creation time are (its
// command line may change: servers retitle themselves); where a creation time is unknown,
// the same name and command line. A counter that went down reads 0.
std::vector<ProcessPerfInfo> Differences(const Measurement* old_m, const Measurement& new_m, int processors);

// Every process of the host now; empty when the query fails.
Measurement measureProcessPerformance();

}  // namespace ostrel::counter
