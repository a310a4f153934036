/*
 * Runs the agent as a service. Execute starts either the supervisor or the boot, then blocks on
 * the request queue until a stop or shutdown arrives. The stop queue it shares with that worker
 * carries the order to end. HostAgentService supplies the real hooks behind these steps.
 */
#include "agent/service/agent_service.h"

#include <thread>

#include "agent/service/background_task.h"
#include "agent/supervise/daemonize.h"
#include "config/config.h"
#include "platform/service_notify.h"

namespace ostrel::service {

AgentServiceDeps HostAgentService() {
  AgentServiceDeps d;
  d.housekeeping = [] { return config::GetConfig()->HouseKeepEnabled; };
  d.start_supervisor = supervise::Daemonize;
  d.start_boot = [](std::shared_ptr<boot::StopQueue> stop) {
    // The task holds its own reference to the queue, because its thread may outlive Execute.
    StartBackgroundTask("BootWindowsService", [stop] { boot::BootWindowsService(*stop); });
    // Without a supervisor there is no child to wait for: ready at once, and the watchdog
    // is fed for as long as the process runs.
    platform::NotifyServiceManager("READY=1\nSTATUS=running the agent without a supervisor");
    if (auto every = platform::ServiceWatchdogInterval(); every.count() > 0) {
      StartBackgroundTask("serviceWatchdog", [every] {
        for (;;) {
          platform::NotifyServiceManager("WATCHDOG=1");
          // Twice per interval, which leaves a margin: with 30 seconds, a notice goes out every
          // 15.
          std::this_thread::sleep_for(every / 2);
        }
      });
    }
  };
  d.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return d;
}

std::pair<bool, std::uint32_t> OstrelAgent2Service::Execute(const std::vector<std::string>& /*args*/,
                                                            platform::RequestQueue& requests,
                                                            platform::StatusQueue& status) {
  using namespace platform;
  status.Put(ServiceStatus{svcstate::kStartPending, 0, 0, 0});
  auto stop = std::make_shared<boot::StopQueue>(1);
  // Asked once per run, so a later configuration change does not switch the worker.
  if (deps_.housekeeping()) {
    deps_.start_supervisor(stop);
  } else {
    deps_.start_boot(stop);
  }
  status.Put(ServiceStatus{svcstate::kRunning, kRunningAccepts, 0, 0});
  for (bool running = true; running;) {
    ChangeRequest r = requests.Take();
    switch (r.Cmd) {
      case svccmd::kInterrogate:
        // Answers with the status the request itself carries, sent twice with a pause between.
        status.Put(r.CurrentStatus);
        deps_.sleep(kInterrogatePause);
        status.Put(r.CurrentStatus);
        break;
      case svccmd::kStop:
      case svccmd::kShutdown:
        running = false;
        break;
      default:
        break;  // pause, continue and the rest change nothing
    }
  }
  // The worker is told first and gets the pause to wind down before stop pending is reported.
  stop->TryPut(true);
  deps_.sleep(kStopPause);
  status.Put(ServiceStatus{svcstate::kStopPending, 0, 0, 0});
  return {false, 0};
}

}  // namespace ostrel::service
