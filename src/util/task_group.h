// Short-lived tasks, each on a thread of its own, started by one owner thread. A thread
// that has finished is joined at the next Start, so a long run of tasks holds only the
// threads still working, not the stacks of every thread it ever started.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <thread>

namespace ostrel {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Wait(); }

  // Joins the finished threads, then starts work on a new one. work must not throw.
  void Start(std::function<void()> work);
  // Joins every thread.
  void Wait();
  // Threads started and not yet joined.
  std::size_t Held() const { return threads_.size(); }

 private:
  void Reap();

  struct Entry {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::list<Entry> threads_;
};

}  // namespace ostrel
