// The one hand-over type between threads: a bounded FIFO whose producers block
// while it is full. Capacity 0 is an unbuffered queue: a put waits until a
// consumer has taken its value (one hand-over at a time), and TryPut never
// succeeds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

namespace ostrel {

template <typename T>
class BlockingQueue {
 public:
  explicit BlockingQueue(std::size_t capacity) : capacity_(capacity) {}
  BlockingQueue(const BlockingQueue&) = delete;
  BlockingQueue& operator=(const BlockingQueue&) = delete;

  // Blocks while the queue is full; on an unbuffered queue, until the value is taken.
  void Put(T value) {
    std::unique_lock lock(mutex_);
    if (capacity_ == 0) {
      not_full_.wait(lock, [&] { return items_.empty(); });
      items_.push_back(std::move(value));
      const std::uint64_t ticket = ++handed_;
      not_empty_.notify_one();
      if (on_put_) on_put_();
      taken_.wait(lock, [&] { return taken_count_ >= ticket; });
      return;
    }
    not_full_.wait(lock, [&] { return items_.size() < capacity_; });
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    if (on_put_) on_put_();
  }

  // Adds unless full; returns false when the value was not taken.
  bool TryPut(T value) {
    std::lock_guard lock(mutex_);
    if (items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    not_empty_.notify_one();
    if (on_put_) on_put_();
    return true;
  }

  // Runs hook after every value put (an empty hook: none), so that a consumer that waits
  // for the first of several sources sleeps on one wake-up instead of polling each. The
  // hook runs under this queue's lock: it must not block nor use this queue.
  void OnPut(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    on_put_ = std::move(hook);
  }

  // Blocks until a value is there.
  T Take() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return !items_.empty(); });
    return PopLocked();
  }

  // Waits at most `timeout` for a value.
  template <typename Rep, typename Period>
  std::optional<T> TakeFor(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(mutex_);
    if (!not_empty_.wait_for(lock, timeout, [&] { return !items_.empty(); })) return std::nullopt;
    return PopLocked();
  }

  std::optional<T> TryTake() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    return PopLocked();
  }

  std::size_t Size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }
  std::size_t Capacity() const { return capacity_; }

 private:
  T PopLocked() {
    T value = std::move(items_.front());
    items_.pop_front();
    ++taken_count_;
    if (capacity_ == 0) {
      not_full_.notify_all();
      taken_.notify_all();
    } else {
      not_full_.notify_one();
    }
    return value;
  }

  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::condition_variable taken_;  // unbuffered queues: a value was taken
  std::deque<T> items_;
  std::uint64_t handed_ = 0;       // unbuffered puts so far
  std::uint64_t taken_count_ = 0;  // values taken so far
  std::function<void()> on_put_;
};

}  // namespace ostrel
