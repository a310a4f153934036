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

// How long one connection attempt, name lookup included, may take (what Windows gives a
// connect by default).
inline constexpr std::chrono::seconds kCheckConnectTimeout{21};
// Checks running at once; more entries wait for a free one.
inline constexpr std::size_t kMaxConcurrentChecks = 16;

// tcp://host:port -> the port and whether a connection to it succeeds. Fewer than three
// ":"-parts give port 0, not alive; another protocol than tcp gives port 0, alive.
TcpPerfInfo GetCheckTCP(const std::string& entry,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(kCheckConnectTimeout));

class TaskTCP final : public Task {
 public:
  // The "tcp.check." entries; by default from the current configuration.
  using EntrySource = std::function<std::map<std::string, std::string>()>;
  // One entry's check; by default GetCheckTCP.
  using Checker = std::function<TcpPerfInfo(const std::string& entry)>;
  explicit TaskTCP(EntrySource entries = {}, Checker check = {});

  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

 protected:
  int defaultInterval() const override { return 20; }

 private:
  EntrySource entries_;
  Checker check_;
};

}  // namespace ostrel::counter
