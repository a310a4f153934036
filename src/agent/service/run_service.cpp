/*
 * Runs a service handler once, on the console or under the service dispatcher, and logs its start
 * and how it ended. The debug flag picks both the log and the runner. RunService keeps the order:
 * open the log, make the handler, call the runner, write the outcome.
 */
#include "agent/service/run_service.h"

#include "agent/service/agent_service.h"
#include "agent/service/catch_fault.h"
#include "agent/service/console_log.h"

namespace ostrel::service {

RunServiceDeps HostRunService() {
  RunServiceDeps d;
  d.open_event_log = platform::OpenEventLog;
  d.console_log = [](const std::string& name) -> std::unique_ptr<platform::ServiceLog> {
    return std::make_unique<ConsoleLog>(name);
  };
  d.dispatcher = platform::RunServiceDispatcher;
  d.console_runner = platform::RunServiceOnConsole;
  d.handler = []() -> std::unique_ptr<platform::ServiceHandler> {
    return std::make_unique<OstrelAgent2Service>();
  };
  return d;
}

void RunService(const std::string& name, bool debug, const RunServiceDeps& deps) {
  CatchAs("runService", [&] {
    std::unique_ptr<platform::ServiceLog> elog;
    if (debug) {
      elog = deps.console_log(name);
    } else {
      auto opened = deps.open_event_log(name);
      if (!opened) return;
      elog = std::move(*opened);
    }
    // Declared after elog and so destroyed before it: the log is closed while it still exists, on
    // the error return and on a fault too.
    struct Closer {
      platform::ServiceLog& log;
      ~Closer() { (void)log.Close(); }
    } closer{*elog};
    (void)elog->Info(kServiceEventId, "Starting " + name + " service");
    // Owned here and lent to the runner by reference, so the runner must not use it after
    // returning.
    auto handler = deps.handler();
    Error err = debug ? deps.console_runner(name, *handler) : deps.dispatcher(name, *handler);
    if (err) {
      (void)elog->Error(kServiceEventId, name + " service failed: " + err.Message());
      return;
    }
    (void)elog->Info(kServiceEventId, name + " service stopped");
  });
}

}  // namespace ostrel::service
