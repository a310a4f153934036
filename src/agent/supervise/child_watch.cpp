/*
 * Keeps an agent child running: starts it, follows its health reports, and kills and reaps it on
 * bad health, silence, a stop or the daily restart. Pass covers the life of one child, and
 * StartChildWatch runs it in a background task. WaitForEvent reduces the two queues, the child's
 * end and the clock to one event, with wake_ as the common signal that cuts its sleep short.
 * failed_starts_ and ready_ outlast a pass, so pauses grow from child to child and readiness is
 * announced once. WaitForEvent and Pause also feed the service manager's watchdog.
 */
#include "agent/supervise/child_watch.h"

#include <algorithm>
#include <thread>

#include "agent/service/background_task.h"
#include "agent/service/process_exit.h"
#include "agent/supervise/child_output.h"
#include "agent/supervise/fork_child.h"
#include "config/config.h"
#include "platform/local_time.h"
#include "platform/service_notify.h"
#include "util/clock.h"
#include "util/log.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::supervise {

ChildWatchDeps HostChildWatch(Result<std::string> program) {
  ChildWatchDeps d;
  // program may hold an error; it is not tested here but handed to ForkChild at each start.
  d.fork_child = [program = std::move(program)] { return ForkChild(program); };
  d.settings = [] {
    // Fetched on each call rather than kept, so the debug switch and the restart hour follow the
    // current configuration.
    auto c = config::GetConfig();
    return HousekeepSettings{c->Debug, c->HouseKeepHour, c->HouseKeepCooltime};
  };
  // The steady clock does not jump when the system time is set, so deadlines, ages and watchdog
  // intervals rest on it; only the restart hour uses wall time.
  d.monotonic_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
  d.local_hour = [] { return platform::LocalTime(static_cast<std::time_t>(SysNow() / 1000)).tm_hour; };
  d.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  d.exit_process = [](int status) { service::EndProcess(status); };
  d.notify = platform::NotifyServiceManager;
  d.watchdog = platform::ServiceWatchdogInterval();
  d.bound_output = [] {
    const std::string path = ChildOutputFile();
    // The shift below turns bytes into MiB: 10485760 >> 20 is 10.
    if (BoundChildOutput(path, kChildOutputLimit))
      log::Info("ostrel.daemonize the child's output passed " + std::to_string(kChildOutputLimit >> 20) +
                " MiB: moved to " + path + ".1");
  };
  return d;
}

std::string ChildText(const platform::ChildProcess& child) {
  return "pid " + std::to_string(child.ProcessId());
}

ChildWatch::ChildWatch(ChildWatchDeps deps, std::shared_ptr<boot::StopQueue> stop,
                       std::shared_ptr<HealthQueue> health, std::shared_ptr<CurrentChild> current)
    : deps_(std::move(deps)), stop_(std::move(stop)), health_(std::move(health)), current_(std::move(current)) {
  // Both queues signal the same wake_, so one sleep can wait for either. The callback captures a
  // copy of wake_ rather than this.
  auto wake = [wake = wake_] { wake->TryPut(true); };
  stop_->OnPut(wake);
  health_->OnPut(wake);
}

ChildWatch::~ChildWatch() {
  // The queues are shared and may outlive the watch, so its callbacks are taken off them.
  stop_->OnPut(nullptr);
  health_->OnPut(nullptr);
}

// The looks have a fixed order: a stop wins over a health report, a report over the child's end,
// and that over silence. health is written only for kHealth. The deadline is set anew on each
// call, so the silence limit runs from the last event handled.
ChildWatch::Event ChildWatch::WaitForEvent(platform::ChildProcess& child, bool& health) {
  const std::int64_t deadline = deps_.monotonic_ms() + kSilenceLimit.count();
  for (;;) {
    Watchdog();
    // A wake-up that comes after these looks stays in wake_, so the sleep below ends at once.
    if (stop_->TryTake()) return Event::kStop;
    if (auto v = health_->TryTake()) {
      health = *v;
      return Event::kHealth;
    }
    if (child.HasEnded()) return Event::kEnded;
    const std::int64_t now = deps_.monotonic_ms();
    if (now >= deadline) return Event::kSilence;
    std::int64_t wait = deadline - now;
    // Wakes in time for the next watchdog message, due half an interval after the last one. With
    // an interval of 30000 ms and a message sent 4000 ms ago, the sleep is at most 11000 ms.
    if (deps_.watchdog.count() > 0) wait = std::min(wait, last_watchdog_ + deps_.watchdog.count() / 2 - now);
    // The lower bound of 1 covers a watchdog time already past; the inner max keeps the upper
    // bound from falling below it, which clamp requires.
    wait = std::clamp<std::int64_t>(wait, 1, std::max<std::int64_t>(deps_.longest_wait.count(), 1));
    wake_->TakeFor(std::chrono::milliseconds(wait));
  }
}

namespace {

// Ended by SIGTERM, SIGINT, SIGHUP and the like, which a service stop sends; not by
// SIGKILL (a kill or the OOM killer) nor by its own exit.
bool EndedByCatchableSignal(const std::string& end_text) {
  return end_text.starts_with("signal ");
}

}  // namespace

void ChildWatch::Notify(const std::string& state) {
  if (deps_.notify) deps_.notify(state);
}

void ChildWatch::Watchdog() {
  if (deps_.watchdog.count() <= 0) return;
  const std::int64_t now = deps_.monotonic_ms();
  // Sending at half the interval leaves room for a late wake-up. Until watchdog_sent_ is set,
  // last_watchdog_ holds no send time, so the first message goes out at once.
  if (watchdog_sent_ && now - last_watchdog_ < deps_.watchdog.count() / 2) return;
  Notify("WATCHDOG=1");
  watchdog_sent_ = true;
  last_watchdog_ = now;
}

void ChildWatch::Pause(std::chrono::milliseconds pause) {
  if (deps_.watchdog.count() <= 0) {
    deps_.sleep(pause);
    return;
  }
  // A long pause is cut into slices with a watchdog look before each: with an interval of 20 s, a
  // pause of 25 s sleeps 10, 10 and 5 s. The minimum of 1 ms keeps the loop moving when half the
  // interval rounds to zero.
  const std::chrono::milliseconds slice = std::max(deps_.watchdog / 2, std::chrono::milliseconds(1));
  while (pause.count() > 0) {
    Watchdog();
    const auto step = std::min(pause, slice);
    deps_.sleep(step);
    pause -= step;
  }
}

void ChildWatch::Replacing(const platform::ChildProcess& child, const std::string& reason) {
  log::Info("ostrel.daemonize replacing child " + ChildText(child) + ": " + reason);
  Notify("STATUS=replacing child " + ChildText(child) + ": " + reason);
}

// Counts one more failure and waits before the next start. base is the pause after a first
// failure, and since is the monotonic time the pause is measured from.
void ChildWatch::FailedStart(std::chrono::milliseconds base, std::int64_t since, const std::string& why) {
  ++failed_starts_;
  if (failed_starts_ >= kMaxFailedStarts) {
    log::Error("ostrel.daemonize " + std::to_string(failed_starts_) +
                   " starts of the agent failed in a row, the supervisor gives up:",
               why);
    if (deps_.exit_process) deps_.exit_process(kGiveUpStatus);
    // Reached only when exit_process is unset or returns; the count then begins anew and the next
    // start is not delayed.
    failed_starts_ = 0;
    return;
  }
  // Doubles with each failure in a row: base after the first, twice base after the second, four
  // times after the third, up to kLongestRetryPause.
  auto pause = base;
  for (int i = 1; i < failed_starts_ && pause < kLongestRetryPause; ++i) pause *= 2;
  pause = std::min(pause, kLongestRetryPause);
  // Time already gone since the given moment is deducted: a pause of 20 s for a child started 5 s
  // ago leaves 15 s. With nothing left, the next start follows at once.
  const std::int64_t left = since + pause.count() - deps_.monotonic_ms();
  log::Info("ostrel.daemonize next start in " + std::to_string(std::max<std::int64_t>(left, 0) / 1000) +
            " s after " + std::to_string(failed_starts_) + " failed in a row:", why);
  Notify("STATUS=" + std::to_string(failed_starts_) + " failed starts in a row, the last: " + why);
  if (left > 0) Pause(std::chrono::milliseconds(left));
}

void ChildWatch::Pass() {
  log::SetDebug(deps_.settings().debug);  // the supervisor runs no boot to copy the switch

  if (deps_.bound_output) deps_.bound_output();
  log::Debug("ostrel.daemonize step -2 start forking child ");
  // The child's age counts from here, before the fork.
  const std::int64_t start = deps_.monotonic_ms();
  auto started = current_->Start(deps_.fork_child);
  log::Debug("ostrel.daemonize step -3 child forked receiving child health  ",
             started ? Error() : started.Err());
  if (!started) {
    log::Error("ostrel.daemonize cannot start the agent:", started.Err());
    // No child ran, so the whole pause counts from now.
    FailedStart(kForkRetryPause, deps_.monotonic_ms(), started.Err().Message());
    return;
  }
  std::unique_ptr<platform::ChildProcess> child = std::move(*started);
  Notify("STATUS=child " + ChildText(*child) + " started");
  // Locals are destroyed in reverse order: the watching thread is joined first, then current_ is
  // cleared, and the child object goes last, so the thread never holds a dangling reference to it.
  struct Forget {
    CurrentChild& current;
    ~Forget() { current.Clear(); }
  } forget{*current_};
  // Wakes the watch when the child ends; on every way out the child is ended (harmless
  // when it has been already) so that the thread returns.
  struct EndWatch {
    platform::ChildProcess& child;
    std::jthread thread;
    ~EndWatch() {
      child.Kill();
      thread.join();
    }
  } end_watch{*child, std::jthread([&child = *child, wake = wake_] {
                child.AwaitEnd();
                wake->TryPut(true);
              })};

  // Kill is followed by Wait, so that the pass does not go on to another start before the old
  // child is gone.
  auto replace = [&] {
    child->Kill();
    child->Wait();
  };
  auto stopped = [&] {
    log::Debug("ostrel.daemonize step -10 timeout childProcess: ", ChildText(*child));
    replace();
    log::Debug("ostrel.daemonize step -11 kill complete ");
    log::Info("ostrel.daemonize the service stops: child " + ChildText(*child) + " ended");
    // forget would clear it only after the pause; done here, current_ does not hold the ended
    // child during the sleep.
    current_->Clear();
    deps_.sleep(kAfterStopPause);
  };
  // Each turn handles one event and then tests for the daily restart. Setting healthy to false
  // ends the pass, and the next child belongs to the next pass.
  for (bool healthy = true; healthy;) {
    log::Debug("ostrel.daemonize step -3.1 wait health ");
    bool value = false;
    switch (WaitForEvent(*child, value)) {
      case Event::kHealth:
        log::Debug("ostrel.daemonize step -4 received child health: ", value);
        // Health reports also serve as the regular occasion to check the output file's size during
        // a child's life.
        if (deps_.bound_output) deps_.bound_output();
        if (value) {
          // A good report ends the row of failures. ready_ is kept across passes, so a later child
          // does not announce READY again.
          failed_starts_ = 0;
          if (!ready_) Notify("READY=1\nSTATUS=child " + ChildText(*child) + " is healthy");
          ready_ = true;
        }
        if (!value) {
          log::Debug("ostrel.daemonize step -5 received bad health: ", ChildText(*child));
          Replacing(*child, "it reported PROBLEM");
          replace();
          healthy = false;
          log::Debug("ostrel.daemonize step -6 kill complete ");
        }
        break;
      case Event::kStop:
        stopped();
        return;
      case Event::kSilence:
        log::Debug("ostrel.daemonize step -7 timeout childProcess: ", ChildText(*child));
        Replacing(*child, "no heartbeat for " + std::to_string(kSilenceLimit.count() / 1000) + " s");
        replace();
        healthy = false;
        log::Debug("ostrel.daemonize step -8 kill complete ");
        break;
      case Event::kEnded: {
        replace();  // reaps it, and ends whatever it started
        healthy = false;
        // A stop that signalled the child too may reach this process a moment later.
        if (EndedByCatchableSignal(child->EndText()) && stop_->TakeFor(deps_.stop_grace)) {
          stopped();
          return;
        }
        log::Error("ostrel.daemonize child ended by itself, starting a new one: ", ChildText(*child),
                   child->EndText());
        Notify("STATUS=child " + ChildText(*child) + " ended by itself (" + child->EndText() + ")");
        std::int64_t age = deps_.monotonic_ms() - start;
        // A child that ended this young counts as a failed start even if it had reported good
        // health. Its pause runs from its start, so the first retry comes kShortestChildLife after
        // that start; a longer life clears the count.
        if (age < kShortestChildLife.count()) {
          FailedStart(kShortestChildLife, start, "child " + ChildText(*child) + " " + child->EndText());
        } else {
          failed_starts_ = 0;
        }
        break;
      }
    }

    // The daily restart: in the housekeeping hour, once the child is older than the cool-down.
    HousekeepSettings s = deps_.settings();
    const std::int64_t age = deps_.monotonic_ms() - start;
    // The cool-down is in hours: a cooltime of 2 asks for an age above 7200000 ms. The cast comes
    // first so that the product is computed in 64 bits.
    const bool old = age > static_cast<std::int64_t>(s.cooltime) * 3600 * 1000;
    const int hour = deps_.local_hour();
    // healthy is part of the test because a child replaced earlier in this turn must not be
    // replaced again.
    const bool killSwitch = healthy && old && hour == s.hour;
    log::Debug("ostrel.daemonize step -9  ", healthy, old, hour, s.hour, "kill switch:", killSwitch);
    if (killSwitch) {
      Replacing(*child, "daily restart at hour " + std::to_string(s.hour));
      replace();
      healthy = false;
    }
  }
}

void StartChildWatch(std::shared_ptr<ChildWatch> watch) {
  // The task's function owns a share of the watch, so the watch lives at least as long as that
  // function.
  service::StartBackgroundTask("WatchChildProcess", [watch = std::move(watch)] {
    SafeFor("WatchChildProcess", [&] { PanicLogger([&] { watch->Pass(); }); });
  });
}

}  // namespace ostrel::supervise
