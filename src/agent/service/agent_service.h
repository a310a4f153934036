// The service handler: reports start pending, starts the agent's worker (the supervisor
// with housekeeping on, the boot otherwise), reports running, answers change requests,
// and on a stop or shutdown tells the worker through the stop queue.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "agent/boot/boot.h"
#include "platform/service_manager.h"

namespace ostrel::service {

inline constexpr std::chrono::milliseconds kInterrogatePause{100};
inline constexpr std::chrono::milliseconds kStopPause{1000};
inline constexpr std::uint32_t kRunningAccepts = platform::svcaccept::kStop | platform::svcaccept::kShutdown;

struct AgentServiceDeps {
  std::function<bool()> housekeeping;  // supervise a child instead of running the agent here
  std::function<void(std::shared_ptr<boot::StopQueue>)> start_supervisor;
  std::function<void(std::shared_ptr<boot::StopQueue>)> start_boot;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// `housekeeping.enabled` of the configuration, the supervisor, the boot on a background
// task, and real sleeps.
AgentServiceDeps HostAgentService();

class OstrelAgent2Service final : public platform::ServiceHandler {
 public:
  explicit OstrelAgent2Service(AgentServiceDeps deps = HostAgentService()) : deps_(std::move(deps)) {}
  std::pair<bool, std::uint32_t> Execute(const std::vector<std::string>& args,
                                         platform::RequestQueue& requests,
                                         platform::StatusQueue& status) override;

 private:
  AgentServiceDeps deps_;
};

}  // namespace ostrel::service
