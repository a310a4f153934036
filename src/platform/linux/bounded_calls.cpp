/*
 * Tracks calls that outlive their time limit, by key. Run asks Busy first, then starts a thread
 * and gives it to Wait, which parks it in pending_ if the limit passes. mutex_ guards pending_ and
 * silent_, while each call's own mutex guards its done flag.
 */
#include "platform/linux/bounded_calls.h"

#include "util/log.h"

namespace ostrel::platform::procfs {

BoundedCalls::BoundedCalls(std::string what, std::string while_silent, std::chrono::milliseconds limit)
    : what_(std::move(what)), while_silent_(std::move(while_silent)), limit_(limit) {}

BoundedCalls::~BoundedCalls() = default;

bool BoundedCalls::Busy(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto it = pending_.find(key);
  if (it == pending_.end()) return false;
  {
    // This scope must end before the erase, which may drop the last reference to the mutex locked
    // here.
    std::lock_guard done_lock(it->second.done->mutex);
    if (!it->second.done->done) return true;
  }
  pending_.erase(it);  // its thread has returned: the join is immediate
  return false;
}

bool BoundedCalls::Wait(const std::string& key, const std::shared_ptr<Done>& done, std::jthread thread) {
  bool answered;
  {
    std::unique_lock lock(done->mutex);
    // The wait holds no mutex_, so calls on other keys go on meanwhile.
    answered = done->cv.wait_for(lock, limit_, [&] { return done->done; });
  }
  std::lock_guard lock(mutex_);
  if (!answered) {
    pending_.emplace(key, Pending{done, std::move(thread)});
    // Only the first timeout inserts the key, so a long silence is logged once.
    if (silent_.insert(key).second)
      log::Error(what_ + " " + key + ": the network filesystem gave no answer within " +
                 std::to_string(limit_.count()) + " ms; " + while_silent_ +
                 " until its server answers (check the server and the mount)");
    return false;
  }
  if (silent_.erase(key)) log::Info(what_ + " " + key + ": the network filesystem answers again");
  return true;  // `thread` has ended or is ending: joined on the way out
}

std::set<std::string> BoundedCalls::Silent() {
  std::lock_guard lock(mutex_);
  return silent_;
}

}  // namespace ostrel::platform::procfs
