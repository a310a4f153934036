// TaskTCP: whether each TCP port named by a "tcp.check." key answers, in one SMTCPPerfPack.
#pragma once

#include <chrono>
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

// How long one connection attempt may take (what Windows gives a connect by default).
inline constexpr std::chrono::seconds kCheckConnectTimeout{21};

// tcp://host:port -> the port and whether a connection to it succeeds. Fewer than three
// ":"-parts give port 0, not alive; another protocol than tcp gives port 0, alive.
TcpPerfInfo GetCheckTCP(const std::string& entry,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(kCheckConnectTimeout));

class TaskTCP final : public Task {
 public:
  // The "tcp.check." entries; by default from the current configuration.
  using EntrySource = std::function<std::map<std::string, std::string>()>;
  explicit TaskTCP(EntrySource entries = {});

  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

 protected:
  int defaultInterval() const override { return 20; }

 private:
  EntrySource entries_;
};

}  // namespace ostrel::counter
