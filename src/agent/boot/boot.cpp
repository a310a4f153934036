#include "agent/boot/boot.h"

#include "agent/boot/agent_info.h"
#include "agent/boot/health.h"
#include "agent/boot/remote_share.h"
#include "agent/check/down_check.h"
#include "agent/check/hello_listener.h"
#include "agent/check/service_check.h"
#include "agent/control/control_handler.h"
#include "agent/counter/counter_manager.h"
#include "agent/data/agent_event_sender.h"
#include "agent/data/data_channels.h"
#include "agent/service/background_task.h"
#include "agent/supervise/heartbeat.h"
#include "config/config.h"
#include "net/net.h"
#include "osinfo/logwatch/log_watcher.h"
#include "platform/code_pages.h"
#include "util/log.h"
#include "util/monotonic_clock.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::boot {
namespace {

// Start-up code runs once, yet its pages would stay resident for the life of the process.
// Two minutes in, every task up to the minute ones has run: the program's pages are given
// back then, and only what the passes use comes back.
constexpr std::int64_t kReleaseStartupCodeAfterMs = 120'000;

}  // namespace

void updateFromAgentConfig() {
  auto c = config::GetConfig();
  log::SetDebug(c->Debug);
  SetOnOffLookup(config::SearchKeyBoolean("debug.module.enabled."));
  AllOff = c->LoopAllOff;
  log::MaxErrorLogAge = c->MaxErrorLogAge;
  log::MaxErrorLogSize = c->MaxErrorLogSize;
  log::MaxErrorLogBackup = c->MaxErrorLogBackup;
  if (c->SendPerfMap) sendPerfMap();
  net::SetSessionPingCheck(c->SessionPingCheck);
}

void BootWindowsService(StopQueue& stopQueue) {
  // The first reading of the configuration loads the file and starts its reload loop;
  // `enabled` false ends the process there.
  updateFromAgentConfig();
  supervise::SetHealthFunction([] { return IsOK(); });
  PanicLogger([&] {
    log::Info("Config file : ", config::GetConfFile());
    data::SetPackSender(
        [](std::uint8_t flag, std::unique_ptr<Pack> pack) { net::Send(flag, std::move(pack)); });
    net::StartNet();
    data::StartSendingAgentEvents();
    sendAgentInfo();
    service::StartBackgroundTask("sendAgentInfoAsync", sendAgentInfoAsync);
    osinfo::InitLogWatcher();
    control::InitControlHandler(net::RecvBuffer());
    check::StartDownCheck();
    check::StartHello();
    check::StartAll();
    service::StartBackgroundTask("runStackDumpPeriodically", runStackDumpPeriodically);
    mountRemoteShare();
    auto manager = counter::NewCounterManager();
    counter::SetSessionReconnect(net::Reconnect);
    const std::int64_t started = MonotonicNow();
    bool startup_code_released = false;
    // Sleeps until the next task is due; a stop signal ends the wait at once.
    while (!stopQueue.TryTake()) {
      manager->Poll();
      if (!startup_code_released && MonotonicNow() - started >= kReleaseStartupCodeAfterMs) {
        startup_code_released = true;
        log::Info("start-up code pages released:", platform::ReleaseProgramCodePages() / 1024, "KiB");
      }
      if (stopQueue.TakeFor(manager->TimeToNextPoll())) break;
    }
    log::Info("AgentBoot.BootWindowsService stop signal received");
  });
}

}  // namespace ostrel::boot
