// The host's service manager: installing, removing, starting and stopping the agent's
// service, the service log, and the dispatcher that runs the service handler. Windows
// uses the service control manager and the event log; Linux uses systemd units and the
// journal.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/blocking_queue.h"
#include "util/result.h"

namespace ostrel::platform {

// Service states, as the service control manager numbers them.
namespace svcstate {
inline constexpr std::uint32_t kStopped = 1;
inline constexpr std::uint32_t kStartPending = 2;
inline constexpr std::uint32_t kStopPending = 3;
inline constexpr std::uint32_t kRunning = 4;
}  // namespace svcstate

// Change requests.
namespace svccmd {
inline constexpr std::uint32_t kStop = 1;
inline constexpr std::uint32_t kPause = 2;
inline constexpr std::uint32_t kContinue = 3;
inline constexpr std::uint32_t kInterrogate = 4;
inline constexpr std::uint32_t kShutdown = 5;
}  // namespace svccmd

// Bits of the accepted-controls mask.
namespace svcaccept {
inline constexpr std::uint32_t kStop = 1;
inline constexpr std::uint32_t kPauseAndContinue = 2;
inline constexpr std::uint32_t kShutdown = 4;
}  // namespace svcaccept

struct ServiceStatus {
  std::uint32_t State = 0;
  std::uint32_t Accepts = 0;
  std::uint32_t CheckPoint = 0;
  std::uint32_t WaitHint = 0;  // milliseconds
  bool operator==(const ServiceStatus&) const = default;
};

struct ChangeRequest {
  std::uint32_t Cmd = 0;
  ServiceStatus CurrentStatus;
};

using RequestQueue = BlockingQueue<ChangeRequest>;
using StatusQueue = BlockingQueue<ServiceStatus>;

// What the dispatcher runs: takes change requests, reports statuses, and returns
// (service-specific exit code flag, exit code) when the service has stopped.
class ServiceHandler {
 public:
  virtual ~ServiceHandler() = default;
  virtual std::pair<bool, std::uint32_t> Execute(const std::vector<std::string>& args, RequestQueue& requests,
                                                 StatusQueue& status) = 0;
};

// One installed service; closed when destroyed.
class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  // Asks the manager to start the service; does not wait for it to run.
  virtual Error Start() = 0;
  // Sends a change request (stop, ...); the status the manager reported back.
  virtual Result<ServiceStatus> Control(std::uint32_t cmd) = 0;
  virtual Result<ServiceStatus> Query() = 0;
  // Removes the service from the manager.
  virtual Error Delete() = 0;
};

struct ServiceConfig {
  std::string DisplayName;
  std::string Description;
  // Where the unit's documentation is ("man:ostrel-agent(8)"); empty: none. systemd only.
  std::string Documentation;
  std::string ExecutablePath;
  bool AutomaticStart = true;
  // The agent home: the service runs in it and finds its configuration there (OSTREL_HOME).
  // Empty: the manager's own working directory, and no OSTREL_HOME.
  std::string HomeDirectory;
  // Further environment of the service ("OSTREL_CONFIG", "OSTREL_LOG_DIR"), name and value.
  std::vector<std::pair<std::string, std::string>> Environment;
  // Directories the service writes besides its home (the log directory).
  std::vector<std::string> WritableDirectories;
};

// A connection to the service manager; closed when destroyed.
class ServiceControlManager {
 public:
  virtual ~ServiceControlManager() = default;
  virtual Result<std::unique_ptr<ServiceHandle>> OpenService(const std::string& name) = 0;
  virtual Result<std::unique_ptr<ServiceHandle>> CreateService(const std::string& name,
                                                               const ServiceConfig& config) = 0;
};

Result<std::unique_ptr<ServiceControlManager>> ConnectServiceManager();

// The service log: information and error events with an event id.
class ServiceLog {
 public:
  virtual ~ServiceLog() = default;
  virtual ::ostrel::Error Info(std::uint32_t eid, const std::string& text) = 0;
  virtual ::ostrel::Error Error(std::uint32_t eid, const std::string& text) = 0;
  virtual ::ostrel::Error Close() = 0;
};

// Registers (removes) name as a source of the service log.
Error SetupEventLogSource(const std::string& name);
Error RemoveEventLogSource(const std::string& name);
// The service log of the source name.
Result<std::unique_ptr<ServiceLog>> OpenEventLog(const std::string& name);

// False when the service manager started this process.
Result<bool> IsInteractiveSession();

// Runs the handler as the service name under the service manager: change requests of the
// manager (a stop) reach the handler, its statuses reach the manager. Returns once the
// handler has returned.
Error RunServiceDispatcher(const std::string& name, ServiceHandler& handler);

// Runs the handler in the console: an interrupt (Ctrl+C) becomes a stop request.
Error RunServiceOnConsole(const std::string& name, ServiceHandler& handler);

}  // namespace ostrel::platform
