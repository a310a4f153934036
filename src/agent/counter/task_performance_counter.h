// TaskPerformanceCounter: web-server, request-queue, worker-process, TCPv4, ASP and .NET
// exception counters as TagCountPacks, sent by the task itself. Off unless
// `perfcounter.enabled`.
#pragma once

#include <functional>
#include <memory>

#include "agent/counter/task.h"

namespace ostrel::counter {

class TaskPerformanceCounter final : public Task {
 public:
  using Sender = std::function<void(std::unique_ptr<Pack>)>;
  // The default sends with SendHide.
  explicit TaskPerformanceCounter(Sender send = {});

  // The named step "taskperformancecounter" while `perfcounter.enabled`; always null.
  std::unique_ptr<Pack> process(std::int16_t os, std::int64_t pcode, std::int32_t oid,
                                std::int64_t now) override;

  // One run over every category, without the switch and the named step.
  void Collect(std::int64_t now);

 protected:
  // `perfcounter.interval` when at least 1, else 10 s.
  int defaultInterval() const override;

 private:
  Sender send_;
};

}  // namespace ostrel::counter
