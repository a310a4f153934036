// The agent's collection tasks in schedule order. A task whose factory is nullptr is not
// built into this agent on this platform and is left out of both lists.
#include "agent/counter/counter_manager.h"
#include "agent/counter/task_base.h"
#include "agent/counter/task_disk.h"
#include "agent/counter/task_extra_info.h"
#include "agent/counter/task_log_event.h"
#include "agent/counter/task_net.h"
#include "agent/counter/task_netstat.h"
#include "agent/counter/task_performance_counter.h"
#include "agent/counter/task_ping.h"
#include "agent/counter/task_proc.h"
#include "agent/counter/task_tcp.h"
#include "osinfo/uptime.h"

namespace ostrel::counter {
namespace {

template <typename T>
std::unique_ptr<Task> Make() {
  return std::make_unique<T>();
}

}  // namespace

std::vector<TaskRegistration> RegisteredTasks() {
  using L = TaskList;
  // name, list, with sample_type "basic" (nullopt: left out; 0: default; n: override), factory
  return {
      {"Names", L::kTasks, 0, Make<TaskExtraINFO>},
      {"TaskNET", L::kTasks, 60, Make<TaskNET>},
      {"TaskCpuMemory", L::kTasks, 60,
       [] { return std::unique_ptr<Task>(std::make_unique<TaskBASE>(osinfo::GetUptime)); }},
      {"TaskProcess", L::kTasks, std::nullopt, Make<TaskProc>},
      {"TaskDisk", L::kTasks, 60, Make<TaskDisk>},
      {"TaskTCP", L::kTasks, std::nullopt, Make<TaskTCP>},
      {"TaskPing", L::kTasks, 5, Make<TaskPing>},
      {"TaskNetstat", L::kTasks, std::nullopt, Make<TaskNetstat>},
      {"TaskPerformanceCounter", L::kTasks, std::nullopt, Make<TaskPerformanceCounter>},
      {"TaskLogEvent", L::kSecureTasks, 0, Make<TaskLogEvent>},
  };
}

}  // namespace ostrel::counter
