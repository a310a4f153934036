#include "util/do_with_timeout.h"

#include <chrono>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/thread_name.h"
#include "util/blocking_queue.h"
#include "util/no_destructor.h"
#include "util/panic_logger.h"

namespace ostrel {
namespace {

// One run handed to a worker.
struct RunState {
  std::function<void()> run;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool completed = false;  // the run returned normally
  bool finished = false;   // the run is over, normally or by a fault
  bool abandoned = false;  // the caller stopped waiting: the worker ends after this run
};

// A long-lived task thread: it takes runs one at a time from its own queue, so a run
// costs a hand-over instead of a thread start. A run that outlives its limit keeps its
// worker, which ends after that run; later calls get another worker.
class Worker {
 public:
  Worker()
      : thread_([jobs = jobs_] {
          platform::NameThisThread("task-worker");
          Loop(*jobs);
        }) {}
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() {
    jobs_->Put(nullptr);  // an idle worker ends at once; an abandoned one has already
    thread_.join();
  }

  // Hands the run to the worker. The worker's run record is reused run after run: on
  // Windows each fresh condition variable costs the process two kernel objects. The worker
  // is idle here (new, or given back after its last run finished), so nobody else holds
  // the record's lock.
  std::shared_ptr<RunState> Give(std::function<void()> run) {
    {
      std::lock_guard lock(state_->mutex);
      state_->run = std::move(run);
      state_->completed = state_->finished = state_->abandoned = false;
    }
    jobs_->Put(state_);
    return state_;
  }

 private:
  using Jobs = BlockingQueue<std::shared_ptr<RunState>>;

  static void Loop(Jobs& jobs) {
    for (;;) {
      std::shared_ptr<RunState> state = jobs.Take();
      if (!state) return;
      bool ok = PanicLogger([&] {
        state->run();
        return true;
      });
      std::lock_guard lock(state->mutex);
      state->run = nullptr;  // what the run captured goes now, not at the next run
      state->completed = ok;
      state->finished = true;
      state->done_cv.notify_all();
      if (state->abandoned) return;
    }
  }

  std::shared_ptr<Jobs> jobs_ = std::make_shared<Jobs>(1);
  std::shared_ptr<RunState> state_ = std::make_shared<RunState>();
  std::jthread thread_;  // last: starts once the queue exists
};

struct Overdue {
  std::shared_ptr<RunState> state;
  std::unique_ptr<Worker> worker;
};

// Idle workers, and workers whose run outlived its limit (joined once that run is over).
// Never destroyed, so a run still stuck at process exit does not hold the exit up.
struct Pool {
  static constexpr std::size_t kMaxIdle = 2;

  std::mutex mutex;
  std::vector<std::unique_ptr<Worker>> idle;
  std::list<Overdue> overdue;

  std::unique_ptr<Worker> Take() {
    std::lock_guard lock(mutex);
    if (idle.empty()) return std::make_unique<Worker>();
    auto w = std::move(idle.back());
    idle.pop_back();
    return w;
  }

  void GiveBack(std::unique_ptr<Worker> w) {
    std::unique_lock lock(mutex);
    if (idle.size() >= kMaxIdle) {
      lock.unlock();
      return;  // w ends here
    }
    idle.push_back(std::move(w));
  }

  // Ends the overdue workers whose run is over.
  void ReapLocked() {
    for (auto it = overdue.begin(); it != overdue.end();) {
      bool over;
      {
        std::lock_guard run_lock(it->state->mutex);
        over = it->state->finished;
      }
      if (over) {
        it = overdue.erase(it);
      } else {
        ++it;
      }
    }
  }
};

Pool& Workers() {
  static NoDestructor<Pool> pool;
  return *pool;
}

}  // namespace

void DoWithTimeoutEx(std::int64_t limit_ns, std::function<void()> run, std::string_view /*name*/,
                     const std::function<void()>& on_timeout) {
  Pool& pool = Workers();
  std::unique_ptr<Worker> worker = pool.Take();
  std::shared_ptr<RunState> state = worker->Give(std::move(run));

  // A limit beyond ~30 years would overflow the clock arithmetic of the wait.
  constexpr std::int64_t kMaxLimitNs = 1'000'000'000'000'000'000;
  auto limit = std::chrono::nanoseconds(limit_ns < 0 ? 0 : (limit_ns > kMaxLimitNs ? kMaxLimitNs : limit_ns));
  bool completed, finished;
  {
    std::unique_lock lock(state->mutex);
    completed = state->done_cv.wait_for(lock, limit, [&] { return state->completed; });
    finished = state->finished;
    if (!finished) state->abandoned = true;
  }
  if (finished) {
    pool.GiveBack(std::move(worker));  // a fault ended the run: the worker is still good
  } else {
    std::lock_guard lock(pool.mutex);
    pool.ReapLocked();
    pool.overdue.push_back(Overdue{state, std::move(worker)});
  }
  if (!completed && on_timeout) on_timeout();
}

std::size_t OverdueTaskCount() {
  Pool& pool = Workers();
  std::lock_guard lock(pool.mutex);
  pool.ReapLocked();
  return pool.overdue.size();
}

}  // namespace ostrel
