#include "platform/linux/space_probe.h"

#include <condition_variable>

#include "platform/thread_name.h"
#include "util/log.h"

namespace ostrel::platform::procfs {

struct SpaceProbe::State {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<struct statvfs> result;
};

namespace {

std::optional<struct statvfs> StatVfs(const std::string& mount_point) {
  struct statvfs st {};
  if (::statvfs(mount_point.c_str(), &st) != 0) return std::nullopt;
  return st;
}

}  // namespace

SpaceProbe::SpaceProbe(Query query, std::chrono::milliseconds limit)
    : query_(query ? std::move(query) : Query(StatVfs)), limit_(limit) {}

SpaceProbe::~SpaceProbe() = default;  // joins queries still running

std::optional<struct statvfs> SpaceProbe::Space(const std::string& mount_point) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = pending_.find(mount_point); it != pending_.end()) {
      {
        std::lock_guard done_lock(it->second.state->mutex);
        if (!it->second.state->done) return std::nullopt;  // the earlier query still hangs
      }
      pending_.erase(it);  // its thread has answered: the join returns at once
    }
  }
  Pending p;
  p.state = std::make_shared<State>();
  p.thread = std::jthread([state = p.state, query = query_, mount_point] {
    NameThisThread("space-probe");
    std::optional<struct statvfs> r;
    try {
      r = query(mount_point);
    } catch (...) {  // a failed query is no answer; nothing leaves this thread
    }
    std::lock_guard lock(state->mutex);
    state->result = r;
    state->done = true;
    state->cv.notify_all();
  });
  bool answered;
  std::optional<struct statvfs> result;
  {
    std::unique_lock lock(p.state->mutex);
    answered = p.state->cv.wait_for(lock, limit_, [&] { return p.state->done; });
    result = p.state->result;
  }
  std::lock_guard lock(mutex_);
  if (!answered) {
    pending_.emplace(mount_point, std::move(p));  // kept until its query returns
    if (silent_.insert(mount_point).second)
      log::Error(
          "disk " + mount_point + ": the network filesystem gave no answer within " +
          std::to_string(limit_.count()) +
          " ms; it is left out of the disk list until its server answers (check the server and the mount)");
    return std::nullopt;
  }
  if (silent_.erase(mount_point)) log::Info("disk " + mount_point + ": the network filesystem answers again");
  return result;  // p's thread is joined on the way out
}

}  // namespace ostrel::platform::procfs
