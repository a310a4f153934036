#include "util/do_with_timeout.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel {
namespace {

struct RunState {
  std::mutex mutex;
  std::condition_variable done_cv;
  bool completed = false;             // the run returned normally
  std::atomic<bool> finished{false};  // the thread has nothing left to do
};

struct Overdue {
  std::shared_ptr<RunState> state;
  std::jthread thread;
};

// Threads whose run outlived its limit. They are joined once they have finished; the list
// is never destroyed, so a run still stuck at process exit does not hold the exit up.
struct OverdueList {
  std::mutex mutex;
  std::list<Overdue> entries;

  void ReapLocked() {
    for (auto it = entries.begin(); it != entries.end();) {
      if (it->state->finished.load()) {
        it->thread.join();
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
  }
};

OverdueList& Overdues() {
  static NoDestructor<OverdueList> list;
  return *list;
}

}  // namespace

void DoWithTimeoutEx(std::int64_t limit_ns, std::function<void()> run, std::string_view /*name*/,
                     const std::function<void()>& on_timeout) {
  auto state = std::make_shared<RunState>();
  std::jthread worker([state, run = std::move(run)] {
    bool ok = PanicLogger([&] {
      run();
      return true;
    });
    if (ok) {
      std::lock_guard lock(state->mutex);
      state->completed = true;
      state->done_cv.notify_all();
    }
    state->finished.store(true);
  });

  // A limit beyond ~30 years would overflow the clock arithmetic of the wait.
  constexpr std::int64_t kMaxLimitNs = 1'000'000'000'000'000'000;
  auto limit = std::chrono::nanoseconds(limit_ns < 0 ? 0 : (limit_ns > kMaxLimitNs ? kMaxLimitNs : limit_ns));
  bool completed;
  {
    std::unique_lock lock(state->mutex);
    completed = state->done_cv.wait_for(lock, limit, [&] { return state->completed; });
  }
  if (completed) return;  // the worker is joined on the way out; it has only its ending left

  {
    OverdueList& overdue = Overdues();
    std::lock_guard lock(overdue.mutex);
    overdue.ReapLocked();
    overdue.entries.push_back(Overdue{state, std::move(worker)});
  }
  if (on_timeout) on_timeout();
}

std::size_t OverdueTaskCount() {
  OverdueList& overdue = Overdues();
  std::lock_guard lock(overdue.mutex);
  overdue.ReapLocked();
  return overdue.entries.size();
}

}  // namespace ostrel
