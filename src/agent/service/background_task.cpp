/*
 * Starts each task on its own thread and keeps the thread in a process-wide list under a mutex.
 * Entries are not removed, so the list's size is the number of tasks started.
 */
#include "agent/service/background_task.h"

#include <list>
#include <mutex>
#include <thread>

#include "platform/thread_name.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel::service {
namespace {

struct Tasks {
  std::mutex mutex;
  std::list<std::pair<std::string, std::jthread>> threads;
};

// Never destroyed, so no thread is joined when the process ends.
Tasks& AllTasks() {
  static NoDestructor<Tasks> tasks;
  return *tasks;
}

}  // namespace

void StartBackgroundTask(std::string name, std::function<void()> body) {
  Tasks& tasks = AllTasks();
  std::lock_guard lock(tasks.mutex);
  // The list must own the jthread: destroying one joins it, which would block the caller until
  // body returns.
  tasks.threads.emplace_back(name, std::jthread([name, body = std::move(body)] {
                               platform::NameThisThread(name);
                               PanicLogger(body);
                             }));
}

std::size_t BackgroundTaskCount() {
  Tasks& tasks = AllTasks();
  std::lock_guard lock(tasks.mutex);
  return tasks.threads.size();
}

}  // namespace ostrel::service
