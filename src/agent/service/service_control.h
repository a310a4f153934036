// The one-shot commands on the agent's service: install, remove, start, and a change
// request (stop) with the wait for the state it leads to.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/service_manager.h"
#include "util/result.h"

namespace ostrel::service {

struct ServiceControlDeps {
  std::function<Result<std::unique_ptr<platform::ServiceControlManager>>()> connect;
  std::function<Result<std::string>()> exe_path;
  std::function<Error(const std::string&)> setup_event_log_source;
  std::function<Error(const std::string&)> remove_event_log_source;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The value of an environment variable; empty when unset.
  std::function<std::string(const char*)> env;
};

// What the installed service is given: its home (OSTREL_HOME of the install made absolute,
// or the executable's directory), the configuration name and log directory of the install
// when they are set, and the directories it writes (the log beside the executable unless
// OSTREL_LOG_DIR moves it).
platform::ServiceConfig ServiceSetup(const std::string& exe_path, const ServiceControlDeps& deps);

// The host's service manager, the running executable (from the first process argument),
// real time and the process environment.
ServiceControlDeps HostServiceControl(std::string argv0);

// How long ControlService waits for the target state, and how often it asks.
inline constexpr std::chrono::seconds kControlWait{10};
inline constexpr std::chrono::milliseconds kControlPoll{300};

Error InstallService(const std::string& name, const std::string& description, const ServiceControlDeps& deps);
Error RemoveService(const std::string& name, const ServiceControlDeps& deps);
// Does not wait for the service to run.
Error StartService(const std::string& name, const ServiceControlDeps& deps);
Error ControlService(const std::string& name, std::uint32_t cmd, std::uint32_t target_state,
                     const ServiceControlDeps& deps);

}  // namespace ostrel::service
