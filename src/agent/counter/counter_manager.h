// The counter manager: owns the periodic collection tasks and, on every poll of the main
// loop, runs the tasks that are due, each on a task thread of its own under a time limit,
// and sends what they return. It survives jumps of the wall clock by reconnecting, and
// keeps the evidence for the agent's health verdict. Scheduling and health run on the
// monotonic clock; the server-aligned clock only stamps the packs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/counter/task.h"
#include "config/config.h"
#include "lang/pack/tag_count_pack.h"

namespace ostrel::counter {

// The schedule of one task.
struct TaskAction {
  std::shared_ptr<Task> task;
  std::atomic<std::int64_t> lastActTime{0};  // host uptime (s) at the last start
  std::atomic<int> runCount{0};              // runs in progress (0 or 1)
  std::string name;
};

enum class TaskList { kTasks, kSecureTasks };

// One registered task. Tasks whose factory is not set are not built into this agent yet
// and are left out.
struct TaskRegistration {
  std::string name;
  TaskList list = TaskList::kTasks;
  // With `sample_type` "basic": absent = not registered, 0 = default interval, n = override n.
  std::optional<int> basic_override;
  std::function<std::unique_ptr<Task>()> make;
};

// The tasks of the agent, in schedule order.
std::vector<TaskRegistration> RegisteredTasks();

// What IsOK judges by: the poll time stamp of the last pack or time-out event sent, and
// the monotonic time when it was sent.
struct CounterHealth {
  std::atomic<std::int64_t> last_task_timestamp{0};
  std::atomic<std::int64_t> last_task_monotonic{0};
};
CounterHealth& ProcessCounterHealth();

// The run of one task under a time limit (DoWithTimeoutEx).
using LimitRunner = std::function<void(std::int64_t limit_ns, std::function<void()> run,
                                       std::string_view name, const std::function<void()>& on_timeout)>;

struct CounterManagerDeps {
  std::function<std::int64_t()> uptime;     // host uptime in whole seconds: the scheduling clock
  std::function<std::int64_t()> now;        // the server-aligned clock (ms)
  std::function<std::int64_t()> sys_now;    // the local clock (ms)
  std::function<std::int64_t()> monotonic;  // MonotonicNow (ms): clock jumps and health
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void()> reconnect;  // close the TCP session and obtain it again
  std::function<std::shared_ptr<const config::Config>()> config;
  LimitRunner with_limit;
  std::int64_t module_loaded = 0;  // monotonic clock at program start (ms)
  std::shared_ptr<CounterHealth> health;
};

// The host's clocks and configuration, real sleeps, DoWithTimeoutEx, the reconnect set
// with SetSessionReconnect, and the process-wide health record.
CounterManagerDeps HostCounterManager();

// The transport's "close the session and open a new one", used after a clock jump.
void SetSessionReconnect(std::function<void()> reconnect);

inline constexpr std::int64_t kTimeDiffThreshold = 60000;  // ms
inline constexpr int kMinInterval = 5;                     // s; shorter intervals never run
inline constexpr std::int64_t kHealthWindow = 60000;       // ms
inline constexpr std::chrono::milliseconds kMaxPollWait{5000};

class CounterManager {
 public:
  CounterManager(CounterManagerDeps deps, std::vector<std::shared_ptr<TaskAction>> tasks,
                 std::vector<std::shared_ptr<TaskAction>> secureTasks);

  // One scheduling pass (the named step "countermanager.poll").
  void Poll();
  // How long the main loop may wait before the next pass: until the soonest task is due,
  // at most kMaxPollWait (so a changed interval is noticed); a second while a due task is
  // still running past its limit.
  std::chrono::milliseconds TimeToNextPoll() const;
  // The manager's part of the health verdict.
  bool IsOK() const;

  const std::vector<std::shared_ptr<TaskAction>>& tasks() const { return tasks_; }
  const std::vector<std::shared_ptr<TaskAction>>& secureTasks() const { return secureTasks_; }
  std::int16_t os() const { return os_; }
  int reconnectCount() const { return reconnectCount_; }
  std::int64_t lastNowTimestamp() const { return last_now_timestamp_; }

 private:
  void pass();
  void runList(const std::vector<std::shared_ptr<TaskAction>>& list, bool secure, std::int64_t uptime,
               std::int64_t now);
  void runWithLimit(const std::shared_ptr<TaskAction>& action, bool secure, std::int64_t now);

  CounterManagerDeps deps_;
  std::vector<std::shared_ptr<TaskAction>> tasks_;        // packs go to SendHide
  std::vector<std::shared_ptr<TaskAction>> secureTasks_;  // packs go to SendSecure
  std::int16_t os_ = kAgentOsCode;
  std::int64_t last_now_timestamp_ = 0;
  std::int64_t last_monotonic_ = 0;  // the monotonic clock at last_now_timestamp_
  int reconnectCount_ = 0;
};

// Builds the task lists from the registry, reading `sample_type` once.
std::unique_ptr<CounterManager> NewCounterManager(
    CounterManagerDeps deps = HostCounterManager(),
    const std::vector<TaskRegistration>& registry = RegisteredTasks());

// The manager's health verdict on the process-wide record and the host's clocks.
bool IsOK();

// An agent-event pack: category "agent_event", tag "oid", fields "title" and "message".
// The caller sets the header.
std::unique_ptr<TagCountPack> GetEventInfo(std::int32_t oid, const std::string& title,
                                           const std::string& message);

}  // namespace ostrel::counter
