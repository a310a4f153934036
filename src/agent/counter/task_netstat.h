// TaskNetstat: how many TCP sockets of the host are in each state, as a "sm_netstat"
// TagCountPack. A background thread counts; the task reads its latest counts.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/counter/task.h"
#include "platform/tcp_table.h"
#include "util/result.h"

namespace ostrel::counter {

// The integer-cache key of each MIB_TCP_STATE value ("NETSTAT_UNKNOWN" for the others).
std::string NetstatKey(std::uint32_t state);

// Socket counts by key over the states of both tables; the error when they could not be read.
Result<std::map<std::string, std::int64_t>> CountTcpStates(const Result<std::vector<std::uint32_t>>& states);

// Counts the host's sockets and publishes the counts of every key (0 for a state with no
// socket) as one snapshot.
Error UpdateNetstat();

// The last published counts, replaced whole so that a pack never catches half a count;
// null before the first and once they are 60 seconds old.
std::shared_ptr<const std::map<std::string, std::int64_t>> NetstatCounts();
// Publishes counts, with every state key that they lack as 0.
void PublishNetstatCounts(const std::map<std::string, std::int64_t>& counts);

// Seconds the counting thread sleeps before its next count.
std::int64_t NetstatSleepSeconds(std::int64_t now, std::int64_t last_count, std::int64_t interval);

class TaskNetstat final : public Task {
 public:
  TaskNetstat();
  ~TaskNetstat() override;

  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;
  void overrideInterval(int seconds) override;

  // Counts once, then starts the counting thread (the first process call does this).
  void Init();

 protected:
  int defaultInterval() const override { return 60; }

 private:
  void countLoop(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any wake_;
  bool started_ = false;
  std::int64_t last_count_ = 0;  // Unix seconds
  std::jthread counter_;         // last: stopped and joined first
};

}  // namespace ostrel::counter
