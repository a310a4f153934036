// Running the service handler: under the service manager (service mode) or in the console
// (debug mode), with the service log telling when it starts and stops.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/service_manager.h"
#include "util/result.h"

namespace ostrel::service {

inline constexpr std::uint32_t kServiceEventId = 1;

struct RunServiceDeps {
  std::function<Result<std::unique_ptr<platform::ServiceLog>>(const std::string& name)> open_event_log;
  std::function<std::unique_ptr<platform::ServiceLog>(const std::string& name)> console_log;
  std::function<Error(const std::string& name, platform::ServiceHandler&)> dispatcher;
  std::function<Error(const std::string& name, platform::ServiceHandler&)> console_runner;
  std::function<std::unique_ptr<platform::ServiceHandler>()> handler;
};

// The platform's service log, dispatcher and console runner, and the agent's handler.
RunServiceDeps HostRunService();

void RunService(const std::string& name, bool debug, const RunServiceDeps& deps);

}  // namespace ostrel::service
