#include "util/task_group.h"

namespace ostrel {

void TaskGroup::Reap() {
  // The flag is the work's last step, so the join of a done thread returns at once.
  threads_.remove_if([](const Entry& e) { return e.done->load(); });
}

void TaskGroup::Start(std::function<void()> work) {
  Reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(Entry{done, std::jthread([work = std::move(work), done] {
                             work();
                             done->store(true);
                           })});
}

void TaskGroup::Wait() { threads_.clear(); }

}  // namespace ostrel
