// The agent's collection tasks in schedule order. A task whose factory is nullptr is not
// built into this agent yet and is left out of both lists.
#include "agent/counter/counter_manager.h"
#include "agent/counter/task_extra_info.h"
#include "agent/counter/task_ping.h"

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
      {"TaskNET", L::kTasks, 60, nullptr /* Make<TaskNET> */},
      {"TaskCpuMemory", L::kTasks, 60, nullptr /* Make<TaskBASE> */},
      {"TaskProcess", L::kTasks, std::nullopt, nullptr /* Make<TaskProc> */},
      {"TaskDisk", L::kTasks, 60, nullptr /* Make<TaskDisk> */},
      {"TaskTCP", L::kTasks, std::nullopt, nullptr /* Make<TaskTCP> */},
      {"TaskPing", L::kTasks, 5, Make<TaskPing>},
      {"TaskNetstat", L::kTasks, std::nullopt, nullptr /* Make<TaskNetstat> */},
      {"TaskPerformanceCounter", L::kTasks, std::nullopt, nullptr /* Make<TaskPerformanceCounter> */},
      {"TaskLogEvent", L::kSecureTasks, 0, nullptr /* Make<TaskLogEvent> */},
  };
}

}  // namespace ostrel::counter
