// Calls that can hang (a stat, open or read on a hard-mounted NFS or CIFS share whose
// server is gone blocks for as long as the server stays away), made on a thread of their
// own and waited for a limited time. A key (a mount point) whose call outlived its limit
// takes no further calls until that call returns, so a dead server ties up one thread and
// the caller goes on with its other work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "platform/thread_name.h"

namespace ostrel::platform::procfs {

class BoundedCalls {
 public:
  // The agent log names a silent key as `what` + " " + key, and says what happens while it
  // is silent: "disk" + "it is left out of the disk list".
  BoundedCalls(std::string what, std::string while_silent, std::chrono::milliseconds limit);
  ~BoundedCalls();  // joins calls still running
  BoundedCalls(const BoundedCalls&) = delete;
  BoundedCalls& operator=(const BoundedCalls&) = delete;

  // The call's result; nothing when it did not return within the limit, or when an earlier
  // call on the key has not returned yet. The call owns what it uses (it may outlive the
  // caller's frame); a result that comes too late is destroyed on the call's thread.
  template <class T>
  std::optional<T> Run(const std::string& key, std::function<T()> call) {
    if (Busy(key)) return std::nullopt;
    auto slot = std::make_shared<Slot<T>>();
    std::jthread thread([slot, call = std::move(call)] {
      NameThisThread("netfs-call");
      std::optional<T> result;
      try {
        result.emplace(call());
      } catch (...) {  // a failed call is no answer; nothing leaves this thread
      }
      std::lock_guard lock(slot->mutex);
      slot->result = std::move(result);
      slot->done = true;
      slot->cv.notify_all();
    });
    if (!Wait(key, slot, std::move(thread))) return std::nullopt;
    std::lock_guard lock(slot->mutex);
    return std::move(slot->result);
  }

  // Keys whose call has not returned (tests and the agent log).
  std::set<std::string> Silent();

 private:
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  template <class T>
  struct Slot : Done {
    std::optional<T> result;
  };
  struct Pending {
    std::shared_ptr<Done> done;
    std::jthread thread;
  };

  // True while an earlier call on the key still runs; forgets it once it has returned.
  bool Busy(const std::string& key);
  // Waits for the call; false (and the call kept until it returns) past the limit.
  bool Wait(const std::string& key, const std::shared_ptr<Done>& done, std::jthread thread);

  std::string what_;
  std::string while_silent_;
  std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::map<std::string, Pending> pending_;
  std::set<std::string> silent_;  // keys logged as not answering
};

}  // namespace ostrel::platform::procfs
