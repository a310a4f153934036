#include "agent/counter/counter_manager.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <mutex>
#include <thread>

#include "agent/data/data_channels.h"
#include "osinfo/uptime.h"
#include "platform/local_time.h"
#include "security/security_master.h"
#include "util/clock.h"
#include "util/do_with_timeout.h"
#include "util/log.h"
#include "util/monotonic_clock.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"
#include "util/safe_for.h"

namespace ostrel::counter {
namespace {

// The monotonic clock when the program started: the start of the health grace period.
const std::int64_t g_module_loaded = MonotonicNow();

struct Reconnect {
  std::mutex mutex;
  std::function<void()> fn;
};
Reconnect& SessionReconnect() {
  static NoDestructor<Reconnect> r;
  return *r;
}

// "2024-01-02 15:04:05 +0900 KST"
std::string PackTimeText(std::int64_t ms) {
  std::tm local = platform::LocalTime(static_cast<std::time_t>(ms / 1000));
  char text[64];
  if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z %Z", &local) == 0) return std::to_string(ms);
  return text;
}

// On the monotonic clock: a step of the system time neither ends the grace period nor
// makes the last pack look old.
bool HealthVerdict(const CounterHealth& health, const config::Config& cfg, std::int64_t monotonic,
                   std::int64_t module_loaded) {
  if (monotonic - module_loaded <= cfg.HealthCheckCoolTime * 60000) return true;
  return monotonic - health.last_task_monotonic.load() <= kHealthWindow;
}

// Gives a task's run back on every way out of it, a fault included.
class RunRelease {
 public:
  explicit RunRelease(std::atomic<int>& count) : count_(count) {}
  RunRelease(const RunRelease&) = delete;
  RunRelease& operator=(const RunRelease&) = delete;
  ~RunRelease() { count_.fetch_sub(1); }

 private:
  std::atomic<int>& count_;
};

}  // namespace

CounterHealth& ProcessCounterHealth() {
  static NoDestructor<CounterHealth> health;
  return *health;
}

void SetSessionReconnect(std::function<void()> reconnect) {
  auto& r = SessionReconnect();
  std::lock_guard lock(r.mutex);
  r.fn = std::move(reconnect);
}

CounterManagerDeps HostCounterManager() {
  CounterManagerDeps d;
  d.uptime = [] { return osinfo::GetUptime(); };
  d.now = Now;
  d.sys_now = SysNow;
  d.monotonic = MonotonicNow;
  d.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  d.reconnect = [] {
    std::function<void()> fn;
    {
      auto& r = SessionReconnect();
      std::lock_guard lock(r.mutex);
      fn = r.fn;
    }
    if (fn) fn();
  };
  d.config = config::GetConfig;
  d.with_limit = DoWithTimeoutEx;
  d.module_loaded = g_module_loaded;
  // The process-wide record, never destroyed: a shared pointer that does not own it.
  d.health = std::shared_ptr<CounterHealth>(std::shared_ptr<CounterHealth>(), &ProcessCounterHealth());
  return d;
}

CounterManager::CounterManager(CounterManagerDeps deps, std::vector<std::shared_ptr<TaskAction>> tasks,
                               std::vector<std::shared_ptr<TaskAction>> secureTasks)
    : deps_(std::move(deps)), tasks_(std::move(tasks)), secureTasks_(std::move(secureTasks)) {
  if (!deps_.health) deps_.health = std::make_shared<CounterHealth>();
  if (!deps_.monotonic) deps_.monotonic = MonotonicNow;
}

void CounterManager::Poll() {
  Safe("countermanager.poll", [this] { PanicLogger([this] { pass(); }); });
}

void CounterManager::pass() {
  (void)secure::GetSecurityMaster();
  const std::int64_t uptime = deps_.uptime();
  const std::int64_t now = deps_.now();
  const std::int64_t monotonic = deps_.monotonic();

  if (last_now_timestamp_ != 0) {
    // A jump is the wall clock moving apart from the time that really passed; a long pass
    // moves both alike.
    std::int64_t diff = (now - last_now_timestamp_) - (monotonic - last_monotonic_);
    if (diff > kTimeDiffThreshold || diff < -kTimeDiffThreshold) {
      // The wall clock jumped: the session's times are off, so open a new one, backing
      // off e^n seconds on consecutive jumps.
      last_now_timestamp_ = 0;
      deps_.reconnect();
      // e^n seconds in whole milliseconds; the count never passes 5, since e^5 s is over
      // two minutes and starts the count again.
      constexpr std::array<std::int64_t, 6> kJumpPauseMillis{1000, 2718, 7389, 20085, 54598, 148413};
      const std::int64_t pause = kJumpPauseMillis[std::clamp(reconnectCount_, 0, 5)];
      deps_.sleep(std::chrono::milliseconds(pause));
      reconnectCount_ = pause > 120'000 ? 0 : reconnectCount_ + 1;
      return;
    }
    reconnectCount_ = 0;
  }

  runList(tasks_, false, uptime, now);
  runList(secureTasks_, true, uptime, now);
  last_now_timestamp_ = now;
  last_monotonic_ = monotonic;
}

void CounterManager::runList(const std::vector<std::shared_ptr<TaskAction>>& list, bool secure,
                             std::int64_t uptime, std::int64_t now) {
  for (const auto& action : list) {
    if (action->task->interval() < kMinInterval) continue;
    if (uptime < action->lastActTime.load() + action->task->interval()) continue;
    if (action->runCount.load() >= 1) continue;
    action->runCount.fetch_add(1);
    action->lastActTime.store(uptime);
    runWithLimit(action, secure, now);
  }
}

void CounterManager::runWithLimit(const std::shared_ptr<TaskAction>& action, bool secure, std::int64_t now) {
  const std::int64_t timeout = deps_.config()->Timeout;
  std::shared_ptr<CounterHealth> health = deps_.health;
  const std::int16_t os = os_;

  auto monotonic = deps_.monotonic;
  // A fault of the task is logged here and ends only this run: the run is given back and
  // the pass goes on at once, so the task runs again at its next interval.
  auto run = [action, health, os, secure, now, monotonic] {
    std::unique_ptr<Pack> pack;
    {
      RunRelease release(action->runCount);
      PanicLogger([&] {
        if (log::IsDebug()) log::Debug("starting ", action->name, "pack time:", PackTimeText(now));
        auto& master = secure::GetSecurityMaster();
        pack = action->task->process(os, master.PCODE.load(), master.OID.load(), now);
        log::Debug("done ", action->name);
      });
    }
    if (pack) {
      if (secure) {
        data::SendSecure(std::move(pack));
      } else {
        data::SendHide(std::move(pack));
      }
      health->last_task_timestamp.store(now);
      health->last_task_monotonic.store(monotonic());
    }
  };
  auto on_timeout = [&] {
    auto& master = secure::GetSecurityMaster();
    std::string message =
        "Windows API Slow (" + action->name + ") over " + std::to_string(timeout) + " seconds";
    auto event = GetEventInfo(master.OID.load(), "OS API Timeout", message);
    event->Pcode = master.PCODE.load();
    event->Oid = master.OID.load();
    event->Time = now;
    data::SendHide(std::move(event));
    health->last_task_timestamp.store(now);
    health->last_task_monotonic.store(deps_.monotonic());
  };
  // Seconds to nanoseconds, kept clear of overflow for absurd settings.
  constexpr std::int64_t kMaxSeconds = 1'000'000'000;
  std::int64_t seconds = timeout < 0 ? 0 : (timeout > kMaxSeconds ? kMaxSeconds : timeout);
  deps_.with_limit(seconds * 1'000'000'000, run, action->name, on_timeout);
}

std::chrono::milliseconds CounterManager::TimeToNextPoll() const {
  const std::int64_t uptime = deps_.uptime();
  std::chrono::milliseconds wait = kMaxPollWait;
  for (const auto* list : {&tasks_, &secureTasks_}) {
    for (const auto& action : *list) {
      const std::int64_t interval = action->task->interval();
      if (interval < kMinInterval) continue;
      std::int64_t left = action->lastActTime.load() + interval - uptime;  // whole seconds
      if (left <= 0) {
        if (action->runCount.load() < 1) return std::chrono::milliseconds(0);
        left = 1;  // due, but its last run has not ended yet
      }
      wait = std::min(wait, std::chrono::milliseconds(left * 1000));
    }
  }
  return wait;
}

bool CounterManager::IsOK() const {
  return HealthVerdict(*deps_.health, *deps_.config(), deps_.monotonic(), deps_.module_loaded);
}

std::unique_ptr<CounterManager> NewCounterManager(CounterManagerDeps deps,
                                                  const std::vector<TaskRegistration>& registry) {
  const bool basic = deps.config()->SampleType == "basic";
  std::vector<std::shared_ptr<TaskAction>> tasks, secureTasks;
  for (const auto& reg : registry) {
    if (!reg.make) continue;
    if (basic && !reg.basic_override) continue;
    auto action = std::make_shared<TaskAction>();
    action->task = reg.make();
    if (!action->task) continue;
    action->name = reg.name;
    if (basic && *reg.basic_override > 0) action->task->overrideInterval(*reg.basic_override);
    (reg.list == TaskList::kSecureTasks ? secureTasks : tasks).push_back(std::move(action));
  }
  return std::make_unique<CounterManager>(std::move(deps), std::move(tasks), std::move(secureTasks));
}

bool IsOK() {
  return HealthVerdict(ProcessCounterHealth(), *config::GetConfig(), MonotonicNow(), g_module_loaded);
}

std::unique_ptr<TagCountPack> GetEventInfo(std::int32_t oid, const std::string& title,
                                           const std::string& message) {
  auto p = std::make_unique<TagCountPack>();
  p->Category = "agent_event";
  p->PutTag("oid", static_cast<std::int64_t>(oid));
  p->Put("title", title);
  p->Put("message", message);
  return p;
}

}  // namespace ostrel::counter
