#include "agent/supervise/child_watch.h"

#include <thread>

#include "agent/service/background_task.h"
#include "agent/supervise/fork_child.h"
#include "config/config.h"
#include "platform/local_time.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::supervise {

ChildWatchDeps HostChildWatch() {
  ChildWatchDeps d;
  d.fork_child = ForkChild;
  d.settings = [] {
    auto c = config::GetConfig();
    return HousekeepSettings{c->Debug, c->HouseKeepHour, c->HouseKeepCooltime};
  };
  d.monotonic_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  d.local_hour = [] { return platform::LocalTime(static_cast<std::time_t>(SysNow() / 1000)).tm_hour; };
  d.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return d;
}

std::string ChildText(const platform::ChildProcess& child) {
  return "pid " + std::to_string(child.ProcessId());
}

ChildWatch::Event ChildWatch::WaitForEvent(platform::ChildProcess& child, bool& health) {
  const std::int64_t deadline = deps_.monotonic_ms() + kSilenceLimit.count();
  for (;;) {
    if (stop_->TryTake()) return Event::kStop;
    if (auto v = health_->TakeFor(deps_.poll)) {
      health = *v;
      return Event::kHealth;
    }
    if (child.HasEnded()) return Event::kEnded;
    if (deps_.monotonic_ms() >= deadline) return Event::kSilence;
  }
}

void ChildWatch::Pass() {
  log::SetDebug(deps_.settings().debug);  // the supervisor runs no boot to copy the switch

  log::Debug("ostrel.daemonize step -2 start forking child ");
  const std::int64_t start = deps_.monotonic_ms();
  auto started = current_->Start(deps_.fork_child);
  log::Debug("ostrel.daemonize step -3 child forked receiving child health  ",
             started ? Error() : started.Err());
  if (!started) {
    deps_.sleep(kForkRetryPause);
    return;
  }
  std::unique_ptr<platform::ChildProcess> child = std::move(*started);
  struct Forget {
    CurrentChild& current;
    ~Forget() { current.Clear(); }
  } forget{*current_};

  auto replace = [&] {
    child->Kill();
    child->Wait();
  };
  for (bool healthy = true; healthy;) {
    log::Debug("ostrel.daemonize step -3.1 wait health ");
    bool value = false;
    switch (WaitForEvent(*child, value)) {
      case Event::kHealth:
        log::Debug("ostrel.daemonize step -4 received child health: ", value);
        if (!value) {
          log::Debug("ostrel.daemonize step -5 received bad health: ", ChildText(*child));
          replace();
          healthy = false;
          log::Debug("ostrel.daemonize step -6 kill complete ");
        }
        break;
      case Event::kStop:
        log::Debug("ostrel.daemonize step -10 timeout childProcess: ", ChildText(*child));
        replace();
        log::Debug("ostrel.daemonize step -11 kill complete ");
        current_->Clear();
        deps_.sleep(kAfterStopPause);
        return;
      case Event::kSilence:
        log::Debug("ostrel.daemonize step -7 timeout childProcess: ", ChildText(*child));
        replace();
        healthy = false;
        log::Debug("ostrel.daemonize step -8 kill complete ");
        break;
      case Event::kEnded: {
        replace();  // reaps it, and ends whatever it started
        healthy = false;
        log::Error("ostrel.daemonize child ended by itself, starting a new one: ", ChildText(*child),
                   child->EndText());
        std::int64_t age = deps_.monotonic_ms() - start;
        if (age < kShortestChildLife.count())
          deps_.sleep(std::chrono::milliseconds(kShortestChildLife.count() - age));
        break;
      }
    }

    // The daily restart: in the housekeeping hour, once the child is older than the cool-down.
    HousekeepSettings s = deps_.settings();
    const std::int64_t age = deps_.monotonic_ms() - start;
    const bool old = age > static_cast<std::int64_t>(s.cooltime) * 3600 * 1000;
    const int hour = deps_.local_hour();
    const bool killSwitch = healthy && old && hour == s.hour;
    log::Debug("ostrel.daemonize step -9  ", healthy, old, hour, s.hour, "kill switch:", killSwitch);
    if (killSwitch) {
      replace();
      healthy = false;
    }
  }
}

void StartChildWatch(std::shared_ptr<ChildWatch> watch) {
  service::StartBackgroundTask("WatchChildProcess", [watch = std::move(watch)] {
    SafeFor("WatchChildProcess", [&] { PanicLogger([&] { watch->Pass(); }); });
  });
}

}  // namespace ostrel::supervise
