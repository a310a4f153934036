// TaskTCP: whether each TCP port named by a "tcp.check." key answers, in one SMTCPPerfPack.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "agent/counter/task.h"

namespace ostrel::counter {

struct TcpPerfInfo {
  std::int32_t Port = 0;
  bool IsAlive = false;
};

// How long one connection attempt, name lookup included, may take at most (what Windows
// gives a connect by default).
inline constexpr std::chrono::seconds kCheckConnectTimeout{21};
// Checks running at once at most; more entries wait for a free one.
inline constexpr std::size_t kMaxConcurrentChecks = 64;
// The checks end this long before the task's own limit (`osapi.timeout`), so that the pack
// is sent in time.
inline constexpr std::chrono::seconds kCheckBudgetMargin{2};
// No attempt is given less than this, however many entries share the budget.
inline constexpr std::chrono::milliseconds kMinCheckTimeout{250};

// How the checks of one run share the task's time: `workers` at once, each attempt
// within `timeout`, so that every entry is done within the budget.
struct PortCheckPlan {
  std::size_t workers = 0;
  std::chrono::milliseconds timeout{0};
};
// limit_seconds: the task's limit (`osapi.timeout`); 0 or less means none.
PortCheckPlan PlanPortChecks(std::size_t entries, std::int64_t limit_seconds);

// One "tcp.check." value as the check reads it: the ":"-parts, the host without its "/"s
// and the port (0 when it is not a number).
struct TcpCheckEntry {
  std::size_t parts = 0;
  std::string protocol;
  std::string host;
  std::int32_t port = 0;
};
TcpCheckEntry ParseTcpCheckEntry(const std::string& entry);

// tcp://host:port -> the port and whether a connection to it succeeds. Fewer than three
// ":"-parts give port 0, not alive; another protocol than tcp gives port 0, alive.
TcpPerfInfo GetCheckTCP(const std::string& entry,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(kCheckConnectTimeout));

class TaskTCP final : public Task {
 public:
  // The "tcp.check." entries; by default from the current configuration.
  using EntrySource = std::function<std::map<std::string, std::string>()>;
  // One entry's check within the time-out; by default GetCheckTCP.
  using Checker = std::function<TcpPerfInfo(const std::string& entry, std::chrono::milliseconds timeout)>;
  // The task's limit in seconds; by default `osapi.timeout`.
  using LimitSource = std::function<std::int64_t()>;
  explicit TaskTCP(EntrySource entries = {}, Checker check = {}, LimitSource limit = {});

  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

 protected:
  int defaultInterval() const override { return 20; }

 private:
  EntrySource entries_;
  Checker check_;
  LimitSource limit_;
};

}  // namespace ostrel::counter
