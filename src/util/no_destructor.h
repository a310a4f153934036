// Process-wide objects that are never destroyed, so that threads still running at exit
// (a stuck task, a background loop) never touch a destroyed object.
#pragma once

#include <memory>
#include <utility>

namespace ostrel {

template <typename T>
class NoDestructor {
 public:
  template <typename... A>
  explicit NoDestructor(A&&... args) {
    std::construct_at(&value_, std::forward<A>(args)...);
  }
  ~NoDestructor() {}
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;

  T& operator*() { return value_; }
  T* operator->() { return &value_; }
  const T& operator*() const { return value_; }
  const T* operator->() const { return &value_; }

 private:
  union {
    T value_;
  };
};

}  // namespace ostrel
